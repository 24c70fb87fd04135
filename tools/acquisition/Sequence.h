#pragma once

// The acquisition's sequence: which firings make a frame (plane waves at several angles, each
// received on the 128 elements in four receives of 32; or focused lines, one receive each), and
// what each firing programs into the board.

#include <cstdint>
#include <string>
#include <vector>

#include "imaging/Acquisition.h"

class IOstrel;

namespace acquisition {

constexpr uint32_t ELEMENTS = 128;
constexpr uint32_t CHANNELS = 32;  // receive channels of one receive
constexpr uint32_t ROW_BYTES = CHANNELS * sizeof(int16_t);

struct SequenceSettings {
    enum class Kind { PlaneWaves, FocusedLines };
    Kind kind = Kind::PlaneWaves;
    uint32_t angles = 5;       // plane waves, spread evenly over +-maxAngle
    float maxAngle = 10.0f;    // degrees
    uint32_t lines = 64;       // focused lines across the array
    float focus = 0.0f;        // metres; 0: half the depth
    uint32_t txElements = 64;  // focused lines: elements that transmit
    float depth = 42e-3f;      // metres
    float frequency = 5e6f;    // Hz
    uint32_t halfPeriods = 2;
    float pitch = 0.3e-3f;
    float speedOfSound = 1540.0f;
    float sampleRate = 32.5e6f;  // the front end's
};

struct Firing {
    imaging::Transmit transmit;
    std::vector<float> delays;  // per element, seconds; elements outside the aperture 0
    uint32_t txOrigin = 0, txSize = ELEMENTS;
    uint32_t rxOrigin = 0;  // 32 elements from here receive; channel r on rxOrigin + r
    uint32_t shot = 0;      // the beamformer's shot this receive belongs to
};

struct Sequence {
    SequenceSettings settings;
    std::vector<Firing> firings;  // one receive each, in frame order
    uint32_t shots = 0;
    uint32_t samples = 0;  // per receive, a multiple of 64 (receives fill whole DDR4 pages)
    uint64_t ReceiveBytes() const { return uint64_t{samples} * ROW_BYTES; }
    uint64_t FrameBytes() const { return ReceiveBytes() * firings.size(); }
    float ElementX(uint32_t e) const {
        return (static_cast<float>(e) - (ELEMENTS - 1) / 2.0f) * settings.pitch;
    }
};

// std::invalid_argument for settings the board cannot run.
Sequence PlanSequence(const SequenceSettings& settings);

// Programs every firing: delays, pulse, apertures, the identity receive map (map 0) and a TGC
// curve that makes up for the attenuation with depth.
void ProgramFirings(IOstrel& module, const Sequence& sequence);

}  // namespace acquisition
