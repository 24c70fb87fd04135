#pragma once

// Receiver noise: white Gaussian noise added to each receive, drawn afresh for every receive (so
// that averaging frames lowers it) from the seed and the receive's number (so that a program run
// again with the same seed meets the same noise).

#include <cstddef>
#include <cstdint>

namespace sim {

class FrameNoise {
public:
    explicit FrameNoise(uint32_t seed) : seed_(seed) {}

    // Adds noise of standard deviation `sigma` counts to `count` samples, saturated to int16, for
    // receive number `receive`.
    void Add(uint64_t receive, float sigma, int16_t* samples, size_t count) const;

private:
    uint32_t seed_;
};

}  // namespace sim
