#include "sim/medium/FrameNoise.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace sim {

namespace {

constexpr size_t LEVELS = 65536;  // one 16-bit draw picks one

// splitmix64: a fast generator whose every state gives well-mixed bits.
uint64_t Next(uint64_t& state) {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// The standard normal distribution at the centres of 65536 equal slices of probability: a
// uniform 16-bit draw into it is a Gaussian sample (to 4.3 standard deviations). Each quantile by
// bisection on the normal CDF, once, at the first use. A plain function, not a lambda: the
// compiler would otherwise try to fold the three million CDF evaluations at compile time.
std::array<float, LEVELS> BuildQuantiles() {
    std::array<float, LEVELS> q{};
    for (size_t i = 0; i < LEVELS; ++i) {
        const double p = (static_cast<double>(i) + 0.5) / LEVELS;
        double low = -10, high = 10;
        for (int step = 0; step < 48; ++step) {
            const double mid = (low + high) / 2;
            (0.5 * std::erfc(-mid / std::sqrt(2.0)) < p ? low : high) = mid;
        }
        q[i] = static_cast<float>((low + high) / 2);
    }
    return q;
}

const std::array<float, LEVELS>& Quantiles() {
    static const std::array<float, LEVELS> table = BuildQuantiles();
    return table;
}

int16_t Saturate(float value) {
    return static_cast<int16_t>(std::clamp(std::nearbyint(value), -32768.0f, 32767.0f));
}

}  // namespace

// Four samples from each 64-bit draw.
void FrameNoise::Add(uint64_t receive, float sigma, int16_t* samples, size_t count) const {
    if (sigma <= 0.0f) return;
    const std::array<float, LEVELS>& quantiles = Quantiles();
    uint64_t state = (uint64_t{seed_} << 32) ^ (receive * 0xD1B54A32D192ED03ull);
    for (size_t i = 0; i < count; i += 4) {
        uint64_t bits = Next(state);
        for (size_t k = i; k < std::min(count, i + 4); ++k, bits >>= 16) {
            samples[k] =
                Saturate(static_cast<float>(samples[k]) + sigma * quantiles[bits & 0xFFFF]);
        }
    }
}

}  // namespace sim
