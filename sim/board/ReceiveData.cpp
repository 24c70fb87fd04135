#include "sim/board/ReceiveData.h"

namespace sim {

namespace {

constexpr uint32_t SAMPLE_MASK = SAMPLE_MODULUS - 1;

// What each output channel adds to the sample index, and which channels carry zeros: the work
// of a row that does not depend on the sample.
struct ChannelBases {
    std::array<uint32_t, RECEIVE_CHANNELS> base;
    std::array<int16_t, RECEIVE_CHANNELS> keep;  // all ones for a connected channel, else 0
    int32_t offset;
};

ChannelBases BasesOf(const ReceiveSetup& setup) {
    ChannelBases bases{};
    const uint32_t firingPart = setup.testPatterns ? 0 : setup.firing * FIRING_STRIDE;
    const uint32_t channelStride = setup.testPatterns ? 1 : CHANNEL_STRIDE;
    for (uint32_t r = 0; r < RECEIVE_CHANNELS; ++r) {
        const uint32_t input = setup.map[r];
        bases.keep[r] = input < RECEIVE_CHANNELS ? int16_t{-1} : int16_t{0};
        bases.base[r] = firingPart + input * channelStride;
    }
    bases.offset = setup.testPatterns ? 0 : SAMPLE_OFFSET;
    return bases;
}

}  // namespace

int16_t ReceiveSample(bool testPatterns, uint32_t firing, uint32_t channel, uint32_t sample) {
    if (testPatterns) return static_cast<int16_t>((sample + channel) & SAMPLE_MASK);
    const uint32_t value =
        (firing * FIRING_STRIDE + channel * CHANNEL_STRIDE + sample) & SAMPLE_MASK;
    return static_cast<int16_t>(static_cast<int32_t>(value) - SAMPLE_OFFSET);
}

// The inner loop is the same arithmetic for all 32 channels, which the compiler vectorises.
void FillReceive(const ReceiveSetup& setup, int16_t* rows) {
    const ChannelBases bases = BasesOf(setup);
    const uint32_t decimation = setup.decimation == 0 ? 1 : setup.decimation;
    uint32_t sample = setup.rxStart;
    for (uint32_t i = 0; i < setup.length; ++i, sample += decimation) {
        int16_t* row = rows + uint64_t{i} * RECEIVE_CHANNELS;
        for (uint32_t r = 0; r < RECEIVE_CHANNELS; ++r) {
            const auto value = static_cast<int16_t>(
                static_cast<int32_t>((bases.base[r] + sample) & SAMPLE_MASK) - bases.offset);
            row[r] = static_cast<int16_t>(value & bases.keep[r]);
        }
    }
}

}  // namespace sim
