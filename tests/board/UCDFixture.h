#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "../common/Failure.h"
#include "../common/RecordingLogger.h"
#include "II2CMaster.h"
#include "Ostrel.h"
#include "OstrelExceptions.h"
#include "board/UCDRegisters.h"
#include "module/BoardMap.h"
#include "sim/board/Board.h"
#include "sim/bus/SimBus.h"

// A module on a fresh simulated board, reading the board's power sequencer as a host does.
class UCDTest : public ::testing::Test {
public:
    // " 5A": a byte as Transactions writes it.
    static std::string Hex(uint8_t byte) {
        constexpr char DIGITS[] = "0123456789ABCDEF";
        return {' ', DIGITS[byte >> 4], DIGITS[byte & 0xF]};
    }

protected:
    static constexpr uint8_t SEQUENCER = kaldo::ucd::ADDRESS;

    void SetUp() override {
        bus.Configure(1);
        module.reset(GetOstrel(0, std::make_shared<RecordingLogger>()));
        master = dynamic_cast<II2CMaster*>(module.get());
        ASSERT_NE(master, nullptr);
    }
    void TearDown() override { module.reset(); }

    sim::Board& Board() { return bus.GetBoard(0); }

    // The sequencer's transactions since the last ClearI2cEvents, one text each: "W 00 05" for a
    // write of two bytes, "W 8B R 2" for a command byte and two bytes read after a repeated START.
    std::vector<std::string> Transactions() {
        std::vector<std::string> transactions;
        std::string text;
        int reads = 0;
        for (const sim::I2cEvent& event : Board().I2cEvents(SEQUENCER)) {
            switch (event.kind) {
                case sim::I2cEvent::Kind::StartWrite:
                    text = "W";
                    break;
                case sim::I2cEvent::Kind::StartRead:
                    text += " R";
                    reads = 0;
                    break;
                case sim::I2cEvent::Kind::Write:
                    text += Hex(event.byte);
                    break;
                case sim::I2cEvent::Kind::Read:
                    ++reads;
                    break;
                case sim::I2cEvent::Kind::Stop:
                    if (reads > 0) text += " " + std::to_string(reads);
                    transactions.push_back(text);
                    reads = 0;
                    break;
            }
        }
        return transactions;
    }
    // The bytes the sequencer drove in its latest read.
    std::vector<uint8_t> LastBytesRead() {
        std::vector<uint8_t> bytes;
        for (const sim::I2cEvent& event : Board().I2cEvents(SEQUENCER)) {
            if (event.kind == sim::I2cEvent::Kind::StartRead) bytes.clear();
            if (event.kind == sim::I2cEvent::Kind::Read) bytes.push_back(event.byte);
        }
        return bytes;
    }
    // Host accesses to the I2C core since the last ClearAccesses.
    size_t CoreAccesses() const {
        size_t count = 0;
        for (const sim::Access& a : bus.Accesses()) {
            if (a.offset >= kaldo::board::I2C && a.offset < kaldo::board::I2C + 0x40) ++count;
        }
        return count;
    }

    sim::Bus& bus = sim::Bus::Instance();
    std::unique_ptr<IOstrel> module;
    II2CMaster* master = nullptr;
};
