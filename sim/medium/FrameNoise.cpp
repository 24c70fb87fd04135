#include "sim/medium/FrameNoise.h"

#include <algorithm>
#include <cmath>

namespace sim {

namespace {

// splitmix64: a fast generator whose every state gives well-mixed bits.
uint64_t Next(uint64_t& state) {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// The sum of four uniform 16-bit numbers is close to Gaussian (Irwin-Hall): mean 4 x 32767.5,
// standard deviation 65536 x sqrt(4 / 12).
constexpr float SUM_MEAN = 4.0f * 32767.5f;
const float SUM_DEVIATION = 65536.0f * std::sqrt(4.0f / 12.0f);

float Gaussian(uint64_t bits) {
    const uint32_t sum = static_cast<uint32_t>(bits & 0xFFFF) + ((bits >> 16) & 0xFFFF) +
                         ((bits >> 32) & 0xFFFF) + (bits >> 48);
    return (static_cast<float>(sum) - SUM_MEAN) / SUM_DEVIATION;
}

}  // namespace

void FrameNoise::Add(uint64_t receive, float sigma, int16_t* samples, size_t count) const {
    if (sigma <= 0.0f) return;
    uint64_t state = (uint64_t{seed_} << 32) ^ (receive * 0xD1B54A32D192ED03ull);
    for (size_t i = 0; i < count; ++i) {
        const float noisy = static_cast<float>(samples[i]) + sigma * Gaussian(Next(state));
        samples[i] = static_cast<int16_t>(std::clamp(std::nearbyint(noisy), -32768.0f, 32767.0f));
    }
}

}  // namespace sim
