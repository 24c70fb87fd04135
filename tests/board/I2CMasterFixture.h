#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../common/RecordingLogger.h"
#include "II2CMaster.h"
#include "Ostrel.h"
#include "OstrelExceptions.h"
#include "board/I2CRegisters.h"
#include "module/BoardMap.h"
#include "sim/board/Board.h"
#include "sim/bus/SimBus.h"

// A module on a fresh simulated board, used as the host uses it: as its board's I2C master. A
// register device of 1-byte registers takes the power sequencer's place at 0x11, so that what is
// written can be read back.
class I2CMasterTest : public ::testing::Test {
protected:
    static constexpr uint8_t DEVICE = 0x11;
    static constexpr uint8_t ABSENT = 0x50;

    void SetUp() override {
        bus.Configure(1);
        module.reset(GetOstrel(0, logger));
        master = dynamic_cast<II2CMaster*>(module.get());
        ASSERT_NE(master, nullptr);
        Board().AttachI2cRegisterDevice(DEVICE);
        bus.ClearAccesses();
    }
    void TearDown() override { module.reset(); }

    sim::Board& Board() { return bus.GetBoard(0); }

    // Accesses to the I2C core's window since the last ClearAccesses, oldest first.
    std::vector<sim::Access> CoreAccesses() const {
        std::vector<sim::Access> accesses;
        for (const sim::Access& a : bus.Accesses()) {
            if (a.offset >= kaldo::board::I2C && a.offset < kaldo::board::I2C + CORE_WINDOW) {
                accesses.push_back(a);
            }
        }
        return accesses;
    }
    // The words written to TFR_CMD since the last ClearAccesses.
    std::vector<uint32_t> Commands() const {
        std::vector<uint32_t> commands;
        for (const sim::Access& a : CoreAccesses()) {
            if (a.write && a.offset == kaldo::board::I2C + kaldo::i2c::TFR_CMD) {
                commands.push_back(a.value);
            }
        }
        return commands;
    }
    bool WroteToCore() const {
        for (const sim::Access& a : CoreAccesses()) {
            if (a.write) return true;
        }
        return false;
    }
    // The message of the I2CException that `operation` throws; "no exception" otherwise.
    static std::string Failure(const std::function<void()>& operation) {
        try {
            operation();
        } catch (const kaldo::I2CException& e) {
            return e.what();
        }
        return "no exception";
    }

    static constexpr uint64_t CORE_WINDOW = 0x40;

    sim::Bus& bus = sim::Bus::Instance();
    std::shared_ptr<RecordingLogger> logger = std::make_shared<RecordingLogger>();
    std::unique_ptr<IOstrel> module;
    II2CMaster* master = nullptr;
};
