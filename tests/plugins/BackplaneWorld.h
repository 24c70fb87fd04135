#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "../common/Failure.h"
#include "FakeLogger.h"
#include "IHV.h"
#include "II2CMaster.h"
#include "IPlenk.h"
#include "Ostrel.h"
#include "sim/board/Board.h"
#include "sim/bus/SimBus.h"

// A module on a fresh simulated board with a backplane of the test's choice behind its I2C bus:
// the plug-ins run as a host runs them, every byte crossing the module's and the backplane's
// simulated buses.
class BackplaneWorldTest : public ::testing::Test {
protected:
    void SetUp() override {
        bus.Configure(1);
        module.reset(GetOstrel(0));
        master = dynamic_cast<II2CMaster*>(module.get());
        ASSERT_NE(master, nullptr);
    }
    void TearDown() override {
        hv.reset();
        plenk.reset();
        module.reset();
    }

    sim::Board& Board() { return bus.GetBoard(0); }

    // The backplane `setup` describes, probed by `factory`.
    IPlenk& Backplane(const sim::BackplaneSetup& setup, GetPlenkFunction factory) {
        Board().SetBackplane(setup);
        plenk.reset(factory(master));
        return *plenk;
    }
    // The HV driver `factory` on the backplane's own bus.
    IHV& Supply(GetHVFunction factory) {
        hv.reset(factory(plenk->GetI2CMaster(), new fake::FakeLogger(book)));
        return *hv;
    }

    sim::Bus& bus = sim::Bus::Instance();
    std::unique_ptr<IOstrel> module;
    II2CMaster* master = nullptr;
    std::unique_ptr<IPlenk> plenk;
    std::shared_ptr<fake::LogBook> book = std::make_shared<fake::LogBook>();
    std::unique_ptr<IHV> hv;
};
