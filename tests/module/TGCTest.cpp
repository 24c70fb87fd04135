/*
 * Checks how gain curves reach the board's sample memory and how the enable switch relates to
 * them. A curve is stored between a leading 0x9001 and a closing 3000, so the count is the number
 * of samples plus two. Each test sets a curve through the module and reads the words, count or
 * enable state back from the simulated board.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ModuleFixture.h"
#include "OstrelExceptions.h"
#include "module/BoardMap.h"

namespace {

using Words = std::vector<uint16_t>;

class TGCTest : public ModuleTest {
protected:
    sim::Board& Board() { return bus.GetBoard(0); }
};

}  // namespace

TEST_F(TGCTest, CurvesAreFramedAndCoded) {
    module->TGCSetSamples({}, 0);
    EXPECT_EQ(Board().TgcCount(), 2u);
    EXPECT_EQ(Board().TgcWords(2), (Words{0x9001, 3000}));
    bus.ClearAccesses();
    module->TGCSetSamples({0.25f, 1.0f, 0.5f, 2.0f}, 7);
    // Each sample s is stored as 3000 * (1 - s): 0.25 gives 2250, 1.0 gives 0, and 2.0 gives -3000
    // in two's complement.
    EXPECT_EQ(Board().TgcCount(), 6u);
    EXPECT_EQ(Board().TgcWords(6), (Words{0x9001, 2250, 0, 1500, 0xF448 /* -3000 */, 3000}));
    // Samples are 16-bit stores, one per word, in order.
    size_t stores = 0;
    for (const auto& a : bus.Accesses()) {
        if (a.offset < kaldo::board::TGC_SAMPLES) continue;
        EXPECT_EQ(a.width, 2);
        EXPECT_EQ(a.offset, kaldo::board::TGC_SAMPLES + 2 * stores);
        ++stores;
    }
    EXPECT_EQ(stores, 6u);
}

TEST_F(TGCTest, SampleLimit) {
    module->TGCSetSamples(std::vector<float>(1022, 0.0f), 0);
    EXPECT_EQ(Board().TgcCount(), 1024u);
    EXPECT_EQ(Board().TgcWords(1024).back(), 3000);
    // This short curve leaves a count of 3, which both rejected calls below must preserve.
    module->TGCSetSamples({1.0f}, 0);
    bus.ClearAccesses();
    try {
        module->TGCSetSamples(std::vector<float>(1023, 0.0f), 0);
        FAIL() << "no exception";
    } catch (const kaldo::TGCControlException& e) {
        EXPECT_STREQ(e.what(), "Too many TGC samples.");
    }
    // The length is checked before the first bus access.
    EXPECT_TRUE(bus.Accesses().empty());
    EXPECT_THROW(module->TGCSetSamples({0.5f, NAN}, 0), kaldo::TGCControlException);
    EXPECT_EQ(Board().TgcCount(), 3u);
}

TEST_F(TGCTest, EnableAndDisableKeepTheCount) {
    module->TGCEnable();
    module->TGCSetSamples({0.5f}, 0);  // replaced while on
    EXPECT_TRUE(Board().TgcEnabled());
    module->TGCDisable();
    EXPECT_FALSE(Board().TgcEnabled());
    EXPECT_EQ(Board().TgcCount(), 3u);
}
