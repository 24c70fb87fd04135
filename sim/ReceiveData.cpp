/*
 * Computes the rows of one receive from its setup alone, so equal setups give equal data.
 */
#include "sim/ReceiveData.h"

namespace sim {

int16_t ReceiveSample(bool testPatterns, uint32_t firing, uint32_t channel, uint32_t sample) {
    if (testPatterns) return static_cast<int16_t>((sample + channel) % 16384);
    // The sum wraps within 14 bits and is then centred on zero, giving -8192..8191. Firing 1,
    // channel 2, sample 3: 131 + 34 + 3 - 8192 = -8024.
    return static_cast<int16_t>(
        static_cast<int32_t>((firing * 131u + channel * 17u + sample) % 16384) - 8192);
}

void FillReceive(const ReceiveSetup& setup, int16_t* rows) {
    for (uint32_t i = 0; i < setup.length; ++i) {
        // With rxStart 100 and decimation 4, row 2 takes sample 108.
        const uint32_t sample = setup.rxStart + i * setup.decimation;
        for (uint32_t r = 0; r < 32; ++r) {
            const uint8_t input = setup.map[r];
            rows[32 * i + r] =
                input < 32 ? ReceiveSample(setup.testPatterns, setup.firing, input, sample) : 0;
        }
    }
}

}  // namespace sim
