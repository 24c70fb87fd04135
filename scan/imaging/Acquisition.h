#pragma once

// Echo data as the beamformer takes it: one shot per transmit, the samples of every element that
// received it, and how the transmit wave travelled.

#include <cstdint>
#include <vector>

namespace imaging {

// The probe and the sampling of the received data.
struct Geometry {
    uint32_t elements = 128;
    float pitch = 0.3e-3f;         // metres between element centres
    float speedOfSound = 1540.0f;  // m/s
    float sampleRate = 32.5e6f;    // Hz of the stored samples (after decimation)
    float startTime = 0.0f;        // seconds after the trigger of stored sample 0
    float pulseLag = 0.0f;         // seconds from an echo's arrival to its pulse's centre

    // Per element, metres, in any order; empty: `elements` a pitch apart, centred on x = 0.
    std::vector<float> x;

    float ElementX(uint32_t e) const {
        if (!x.empty()) return x[e];
        return (static_cast<float>(e) - static_cast<float>(elements - 1) / 2.0f) * pitch;
    }
};

// How the transmit reached the medium.
struct Transmit {
    enum class Kind { PlaneWave, Focused, Diverging };
    Kind kind = Kind::PlaneWave;
    float angle = 0.0f;  // plane wave: radians, positive steers towards +x
    // Plane wave: it passes x = 0, z = 0 at `origin` seconds after the trigger.
    // Focused: it converges on (focusX, focusZ) at `origin` seconds after the trigger.
    // Diverging: it spreads from the virtual source (focusX, focusZ), behind the array (focusZ
    // < 0), as if it had left that point `origin` seconds after the trigger (so `origin` is
    // usually negative).
    float origin = 0.0f;
    float focusX = 0.0f, focusZ = 0.0f;
    // Focused lines: the image column this shot forms (-1: every column).
    int column = -1;
};

struct Shot {
    Transmit transmit;
    uint32_t samples = 0;
    // samples values per element, element after element; elements that received nothing are
    // left out of the sum (received[e] false).
    std::vector<float> rf;
    std::vector<bool> received;
};

// Transmit time to point (x, z): when the transmitted wavefront passes it.
float TransmitTime(const Transmit& transmit, float x, float z, float speedOfSound);

}  // namespace imaging
