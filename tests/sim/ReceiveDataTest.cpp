// The data layout every receive follows, checked against the rule written out here on its own.

#include <gtest/gtest.h>

#include <vector>

#include "sim/board/ReceiveData.h"

namespace {

// Inputs 32 and up read 0. Test patterns give a ramp from 0 to 16383, other data is centred on
// zero, from -8192 to 8191. With firing 1023, input 5 and s 16380 the sum is 150478, which is 3022
// modulo 16384, so the sample is -5170.
int16_t Rule(bool patterns, uint32_t firing, uint32_t input, uint32_t s) {
    if (input >= 32) return 0;
    if (patterns) return static_cast<int16_t>((s + input) % 16384);
    return static_cast<int16_t>(static_cast<int32_t>((firing * 131 + input * 17 + s) % 16384) -
                                8192);
}

}  // namespace

TEST(ReceiveData, RowsFollowTheMapStartAndDecimation) {
    struct Case {
        bool patterns;
        uint32_t firing, rxStart, decimation, length;
    } cases[] = {
        {false, 0, 0, 1, 8},
        {false, 1023, 16380, 3, 40},  // sample indexes wrap through 16384
        {true, 7, 5, 2, 300},
        {true, 0, 0xFFFFFFF0, 1, 64},  // the index wraps at 2^32 too, modulo 16384 as well
    };
    sim::ReceiveSetup setup{};
    // 13 and 48 share no factor, so the 32 channels get distinct inputs. Channels 0 to 3 map to 5,
    // 18, 31 and 44, and the last of these covers the rule for inputs past 31.
    for (uint32_t r = 0; r < 32; ++r) setup.map[r] = static_cast<uint8_t>((r * 13 + 5) % 48);
    for (const Case& c : cases) {
        setup.testPatterns = c.patterns;
        setup.firing = c.firing;
        setup.rxStart = c.rxStart;
        setup.decimation = c.decimation;
        setup.length = c.length;
        // 0x5555 is 21845, outside both sample ranges, so a slot that FillReceive leaves unwritten
        // fails the comparison.
        std::vector<int16_t> rows(size_t{c.length} * 32, 0x5555);
        sim::FillReceive(setup, rows.data());
        for (uint32_t i = 0; i < c.length; ++i) {
            for (uint32_t r = 0; r < 32; ++r) {
                const uint32_t s = c.rxStart + i * c.decimation;
                ASSERT_EQ(rows[i * 32 + r], Rule(c.patterns, c.firing, setup.map[r], s))
                    << "sample " << i << " channel " << r;
                if (setup.map[r] < 32) {
                    ASSERT_EQ(rows[i * 32 + r],
                              sim::ReceiveSample(c.patterns, c.firing, setup.map[r], s));
                }
            }
        }
    }
}
