// The board reads back what the driver programmed for a firing, as the echo synthesis sees it.
#include <gtest/gtest.h>

#include <memory>

#include "Ostrel.h"
#include "sim/board/Board.h"
#include "sim/bus/SimBus.h"

namespace {

class EchoFiringTest : public ::testing::Test {
protected:
    void SetUp() override {
        bus.Configure(1);
        module.reset(GetOstrel(0));
    }
    void BringUp(int range) {
        module->SetTxFrequencyRange(range);
        for (int step = 1; step <= 4; ++step) module->Initialize(step);
    }
    sim::Bus& bus = sim::Bus::Instance();
    std::unique_ptr<IOstrel> module;
};

}  // namespace

TEST_F(EchoFiringTest, ReadsTheFiringThroughTheChannelMapping) {
    BringUp(2);
    const uint16_t firing = 5;
    module->SetTxChannelMapping(70, 5);  // logical channel 5 drives physical channel 70
    float programmed[128];
    for (uint8_t c = 0; c < 128; ++c) programmed[c] = module->SetTxDelay(c, 0.1e-6f * c, firing);
    const float frequency = module->SetTxFreqency(5e6f, firing);
    module->SetTxHalfPeriods(3, firing);
    module->SetTxInvert(1, firing);
    module->SetTxAperture(std::bitset<128>().set(5).set(100), firing);
    module->SetRxAperture(32, 32, firing);
    module->TGCSetSamples({0.25f, 1.0f}, 0);
    module->TGCEnable();

    const sim::EchoFiring echo = bus.GetBoard(0).EchoFiringOf(firing);
    EXPECT_FLOAT_EQ(echo.txClock, 130e6f);
    EXPECT_FLOAT_EQ(echo.frequency, frequency);
    EXPECT_EQ(echo.halfPeriods, 3u);
    EXPECT_TRUE(echo.invert);
    for (uint32_t p = 0; p < 128; ++p) {
        // Physical 70 took logical 5's delay, then logical 70's; nothing reached physical 5.
        EXPECT_NEAR(echo.txDelay[p], p == 5 ? 0.0f : programmed[p], 0.5f / 130e6f) << p;
    }
    EXPECT_EQ(echo.txAperture, std::bitset<128>().set(70).set(100));
    std::bitset<128> rx;
    for (int p = 32; p < 64; ++p) rx.set(p);
    EXPECT_EQ(echo.rxAperture, rx);
    EXPECT_TRUE(echo.tgcEnabled);
    ASSERT_EQ(echo.tgcCount, 4u);
    EXPECT_EQ(echo.tgcWords[0], 0x9001);
    EXPECT_EQ(echo.tgcWords[1], 2250);
    EXPECT_EQ(echo.tgcWords[2], 0);
    EXPECT_EQ(echo.tgcWords[3], 3000);
}

// The TX clock follows the clock chip's programming: 65 MHz in range 1, none before it.
TEST_F(EchoFiringTest, TxClockFollowsTheClockProgramming) {
    EXPECT_EQ(bus.GetBoard(0).EchoFiringOf(0).txClock, 0.0f);
    BringUp(1);
    const float delay = module->SetTxDelay(3, 2.1e-6f, 0);
    const sim::EchoFiring echo = bus.GetBoard(0).EchoFiringOf(0);
    EXPECT_FLOAT_EQ(echo.txClock, 65e6f);
    EXPECT_NEAR(echo.txDelay[3], delay, 0.5f / 65e6f);
    EXPECT_NEAR(echo.txDelay[3], 137 / 65e6f, 1e-12f);  // 2 us and 3 clocks, plus the reload
}
