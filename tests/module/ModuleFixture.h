#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "../common/RecordingLogger.h"
#include "Ostrel.h"
#include "sim/board/Board.h"
#include "sim/bus/SimBus.h"

// A module on a fresh simulated board, logging into a RecordingLogger.
class ModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        bus.Configure(1);
        module.reset(GetOstrel(0, logger));
    }
    void TearDown() override { module.reset(); }

    sim::Bus& bus = sim::Bus::Instance();
    std::shared_ptr<RecordingLogger> logger = std::make_shared<RecordingLogger>();
    std::unique_ptr<IOstrel> module;
};
