/*
 * Checks the run-time settings of the two AFE chips: the SPI words a setter sends, the register
 * values it leaves, and the order of chip and PIO writes. The fixture brings the board up first;
 * the tests then use the access log for order and the simulated AFE registers for results.
 * Register values carry over from one call to the next within a test, and the expected values rely
 * on that.
 */
#include <gtest/gtest.h>

#include <vector>

#include "BringupFixture.h"
#include "frontend/SPIRegisters.h"

namespace map = kaldo::board;

namespace {

constexpr uint64_t AFE0_TXDATA = map::AFE0_SPI + kaldo::spi::TXDATA;
constexpr uint64_t AFE1_TXDATA = map::AFE1_SPI + kaldo::spi::TXDATA;

class FrontEndTest : public BringupTest {
protected:
    // Step 3 sets up both AFE chips, so it has to run before the setters. Clearing the log
    // afterwards leaves a test just its own writes to look at.
    void SetUp() override {
        BringupTest::SetUp();
        BringUp(3);
        bus.ClearAccesses();
    }
};

}  // namespace

// Every setter is a register read (read-back on, address, read-back off) and one write, on AFE
// #0 and then on AFE #1.
TEST_F(FrontEndTest, SettersReadModifyWriteBothChips) {
    module->SetActiveTermination(ActiveTerminationEnable::Enabled, ActiveTermination{2});
    const std::vector<uint32_t> expected = {0x000002, 0xC40000, 0x000000, 0xC40180};
    EXPECT_EQ(WritesTo(AFE0_TXDATA), expected);
    EXPECT_EQ(WritesTo(AFE1_TXDATA), expected);
    // FirstAccess gives -1 when nothing matches, which could also satisfy this comparison; the
    // equal lists above have already shown that both chips were written.
    EXPECT_LT(FirstAccess([](const sim::Access& a) { return a.write && a.offset == AFE0_TXDATA; }),
              FirstAccess([](const sim::Access& a) { return a.write && a.offset == AFE1_TXDATA; }));

    // The order of the cases counts. Register 0xC3 goes 0x0000, 0x2000, 0x2003, 0x200E, so gain
    // and cutoff share it without disturbing each other, and 0xC4 still holds the termination's
    // 0x0180 when the LNA gain adds 0x6000.
    struct Case {
        std::function<void()> call;
        uint8_t reg;
        uint16_t before, after;
    } cases[] = {
        {[&] { module->SetPGAGain(3); }, 0xC3, 0x0000, 0x2000},
        {[&] { module->SetLNAGain(LNAGain{7}); }, 0xC4, 0x0180, 0x6180},
        {[&] { module->SetDTGC(DTGCEnable::Enabled, DTGCAttenuation{5}); }, 0xCB, 0x0000, 0x00D0},
        {[&] { module->SetLPFCutoff(LPFCutoff{3}); }, 0xC3, 0x2000, 0x2003},
        {[&] { module->SetLPFCutoff(LPFCutoff{0x1E}); }, 0xC3, 0x2003, 0x200E},  // masked to 4 bits
    };
    for (const auto& c : cases) {
        for (uint32_t afe : {0u, 1u}) EXPECT_EQ(Board().AfeRegister(afe, c.reg), c.before);
        c.call();
        for (uint32_t afe : {0u, 1u}) EXPECT_EQ(Board().AfeRegister(afe, c.reg), c.after);
    }
}

TEST_F(FrontEndTest, LowPassBypassTouchesOnlyItsRegister) {
    module->SetLPFCutoff(LPFCutoff{5});
    // 15 selects the bypass in register 0xCD and leaves the cutoff of 5 in 0xC3.
    module->SetLPFCutoff(LPFCutoff{15});
    for (uint32_t afe : {0u, 1u}) {
        EXPECT_EQ(Board().AfeRegister(afe, 0xCD), 0x8000);
        EXPECT_EQ(Board().AfeRegister(afe, 0xC3), 0x0005);
    }
    // A normal cutoff ends the bypass. It replaces the old value instead of being ORed in, which
    // would give 5 | 3 = 7.
    module->SetLPFCutoff(LPFCutoff{3});
    for (uint32_t afe : {0u, 1u}) {
        EXPECT_EQ(Board().AfeRegister(afe, 0xCD), 0x0000);
        EXPECT_EQ(Board().AfeRegister(afe, 0xC3), 0x0003);
    }
}

// The test-pattern PIO bit goes on after both chips and off before either.
TEST_F(FrontEndTest, TestPatternOrdering) {
    auto pioWrite = [](uint64_t reg) {
        // Captures reg by value, as the returned matcher outlives the parameter.
        return [reg](const sim::Access& a) {
            return a.write && a.offset == map::CONTROL_PIO + reg &&
                   a.value == map::CONTROL_TEST_PATTERNS;
        };
    };
    auto afeWrite = [](const sim::Access& a) {
        return a.write && (a.offset == AFE0_TXDATA || a.offset == AFE1_TXDATA);
    };
    auto lastAfeWrite = [&] {
        long last = -1;
        const auto accesses = bus.Accesses();
        for (size_t i = 0; i < accesses.size(); ++i) {
            if (afeWrite(accesses[i])) last = static_cast<long>(i);
        }
        return last;
    };
    module->EnableTestPatterns();
    EXPECT_GT(FirstAccess(pioWrite(0x10)), lastAfeWrite());
    for (uint32_t afe : {0u, 1u}) EXPECT_EQ(Board().AfeRegister(afe, 0x02), 0x0380);
    // Without this, the chip writes of enabling would be found first, ahead of the PIO write that
    // turns the patterns off.
    bus.ClearAccesses();
    module->DisableTestPatterns();
    EXPECT_LT(FirstAccess(pioWrite(0x14)), FirstAccess(afeWrite));
    for (uint32_t afe : {0u, 1u}) EXPECT_EQ(Board().AfeRegister(afe, 0x02), 0x0000);
    bus.ClearAccesses();
    module->SyncTestPatterns();
    EXPECT_EQ(WritesTo(map::CONTROL_PIO + 0x10),
              (std::vector<uint32_t>{map::CONTROL_TEST_PATTERN_SYNC}));
    EXPECT_EQ(WritesTo(map::CONTROL_PIO + 0x14),
              (std::vector<uint32_t>{map::CONTROL_TEST_PATTERN_SYNC}));
}
