#pragma once

// The two-way pulse of one firing: the pulser's square-wave burst through the element's
// transmit and receive responses, precomputed at output sample spacing for OVERSAMPLING
// sub-sample offsets, so that adding an echo at any delay is a short multiply-add.

#include <cstdint>
#include <vector>

#include "sim/medium/LinearArray.h"

namespace sim {

struct PulseShape {
    float frequency;       // Hz of the square wave
    uint32_t halfPeriods;  // 1..64
    bool invert;
    float sampleRate;  // Hz of the output samples
    bool operator==(const PulseShape&) const = default;
};

class PulseTable {
public:
    static constexpr uint32_t OVERSAMPLING = 32;

    PulseTable(const PulseShape& shape, const LinearArray& array);

    const PulseShape& Shape() const { return shape_; }
    uint32_t Taps() const { return taps_; }
    // Time of tap 0 of phase 0, in output samples, relative to the echo's arrival; negative:
    // the element responses start before the burst's centre of energy arrives.
    float FirstTap() const { return firstTap_; }
    // Taps of the pulse shifted by phase / OVERSAMPLING samples (phase 0..OVERSAMPLING): tap j is
    // the pulse at FirstTap() + j + phase / OVERSAMPLING samples after the arrival.
    const float* Phase(uint32_t phase) const { return &taps_table_[phase * taps_]; }
    // Peak of the pulse's magnitude, for scaling.
    float Peak() const { return peak_; }

private:
    PulseShape shape_;
    uint32_t taps_ = 0;
    float firstTap_ = 0.0f;
    float peak_ = 0.0f;
    std::vector<float> taps_table_;
};

}  // namespace sim
