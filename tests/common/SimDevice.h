#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "RecordingLogger.h"
#include "module/BoardMap.h"
#include "pcie/PCIDevice.h"
#include "sim/board/Board.h"
#include "sim/bus/SimBus.h"

// A component test's board: a fresh simulated board and the driver's PCIe device opened on it.
class SimDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        bus.Configure(1);
        device = std::make_unique<kaldo::PCIDevice>(kaldo::board::VENDOR_ID,
                                                    kaldo::board::DEVICE_ID, 0, logger);
        bus.ClearAccesses();
    }
    void TearDown() override { device.reset(); }

    sim::Board& Board() { return bus.GetBoard(0); }
    // A 32-bit word of a memory page of BAR 4.
    uint32_t MemoryWord(uint64_t offset) {
        uint32_t value;
        std::memcpy(&value, Board().Memory(kaldo::board::BAR, offset), sizeof value);
        return value;
    }
    void SetMemoryWord(uint64_t offset, uint32_t value) {
        std::memcpy(Board().Memory(kaldo::board::BAR, offset), &value, sizeof value);
    }

    sim::Bus& bus = sim::Bus::Instance();
    std::shared_ptr<RecordingLogger> logger = std::make_shared<RecordingLogger>();
    std::unique_ptr<kaldo::PCIDevice> device;
};
