#include "sim/medium/PulseTable.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>

namespace sim {

namespace {

constexpr double TWO_PI = 2.0 * std::numbers::pi;
constexpr double RESPONSE_SPAN = 4.0;    // element response kept to +-4 standard deviations
constexpr double KEPT_FRACTION = 0.005;  // pulse tails below this part of the peak are dropped

// The element's one-way impulse response: a Gaussian-windowed cosine at the centre frequency
// with the array's -6 dB bandwidth, zero-phase (centred on 0).
struct ElementResponse {
    double centre;
    double sigma;  // seconds
    double At(double t) const {
        return std::exp(-t * t / (2 * sigma * sigma)) * std::cos(TWO_PI * centre * t);
    }
};

ElementResponse Response(const LinearArray& array) {
    const double centre = array.centreFrequency;
    const double sigmaF = array.fractionalBandwidth * centre / (2 * std::sqrt(2 * std::log(2.0)));
    return {centre, 1.0 / (TWO_PI * sigmaF)};
}

// The burst: n half periods of a square wave, +1 first (or -1 when inverted).
double Burst(const PulseShape& shape, double t) {
    const double halfPeriod = 0.5 / shape.frequency;
    if (t < 0 || t >= shape.halfPeriods * halfPeriod) return 0.0;
    const bool odd = static_cast<int>(t / halfPeriod) % 2 != 0;
    return (odd != shape.invert) ? -1.0 : 1.0;
}

// Two-way pulse on a fine grid from `start`: the burst convolved with the element response twice
// (the two responses together are one Gaussian of sqrt(2) sigma), scaled to unit gain at the
// centre frequency.
std::vector<double> FinePulse(const PulseShape& shape, const ElementResponse& one, double step,
                              double start, size_t length) {
    const ElementResponse two{one.centre, one.sigma * std::sqrt(2.0)};
    const auto half = static_cast<std::ptrdiff_t>(RESPONSE_SPAN * two.sigma / step);
    std::vector<double> response(2 * half + 1);
    for (std::ptrdiff_t k = -half; k <= half; ++k) response[k + half] = two.At(k * step);
    const auto burstSamples =
        static_cast<std::ptrdiff_t>(shape.halfPeriods * 0.5 / shape.frequency / step) + 1;
    std::vector<double> burst(burstSamples);
    for (std::ptrdiff_t k = 0; k < burstSamples; ++k) burst[k] = Burst(shape, k * step);
    // Gain of the two-way response at the centre frequency: sigma sqrt(2 pi) / 2 per unit area.
    const double scale = step / (two.sigma * std::sqrt(TWO_PI) / 2.0);
    std::vector<double> pulse(length, 0.0);
    const auto origin = static_cast<std::ptrdiff_t>(std::lround(-start / step));
    for (size_t i = 0; i < length; ++i) {
        const std::ptrdiff_t t =
            static_cast<std::ptrdiff_t>(i) - origin;  // fine samples after the burst
        double sum = 0.0;
        for (std::ptrdiff_t k = std::max<std::ptrdiff_t>(0, t - half);
             k < std::min(burstSamples, t + half + 1); ++k) {
            sum += burst[k] * response[t - k + half];
        }
        pulse[i] = sum * scale;
    }
    return pulse;
}

}  // namespace

PulseTable::PulseTable(const PulseShape& shape, const LinearArray& array) : shape_(shape) {
    const ElementResponse one = Response(array);
    const double span = RESPONSE_SPAN * one.sigma * std::sqrt(2.0);
    const double duration = shape.halfPeriods * 0.5 / shape.frequency;
    const double step = 1.0 / (shape.sampleRate * OVERSAMPLING);
    const size_t length = static_cast<size_t>((duration + 2 * span) / step) + 1;
    std::vector<double> fine = FinePulse(shape, one, step, -span, length);

    double peak = 0.0;
    for (double v : fine) peak = std::max(peak, std::abs(v));
    size_t first = 0, last = length;
    while (first < last && std::abs(fine[first]) < KEPT_FRACTION * peak) ++first;
    while (last > first && std::abs(fine[last - 1]) < KEPT_FRACTION * peak) --last;

    // Tap j of phase q lies at fine index first + (j * OVERSAMPLING) + q.
    peak_ = static_cast<float>(peak);
    firstTap_ = static_cast<float>((-span + first * step) * shape.sampleRate);
    taps_ = static_cast<uint32_t>((last - first + OVERSAMPLING - 1) / OVERSAMPLING) + 1;
    taps_table_.assign((OVERSAMPLING + 1) * taps_, 0.0f);
    for (uint32_t q = 0; q <= OVERSAMPLING; ++q) {
        for (uint32_t j = 0; j < taps_; ++j) {
            const size_t index = first + j * OVERSAMPLING + q;
            if (index < last) taps_table_[q * taps_ + j] = static_cast<float>(fine[index]);
        }
    }
}

}  // namespace sim
