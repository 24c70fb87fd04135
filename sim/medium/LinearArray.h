#pragma once

// The transducer: a linear array of 128 elements in a row, element p wired to physical TX channel
// p and, through the receive multiplexer, to front-end input p mod 32.

#include <cstdint>

namespace sim {

struct LinearArray {
    static constexpr uint32_t ELEMENTS = 128;
    static constexpr uint32_t INPUTS = 32;  // front-end inputs behind the multiplexer

    uint32_t elements = ELEMENTS;      // elements of the probe, on TX channels 0 .. elements - 1
    float pitch = 0.3e-3f;             // metres between element centres
    float elementWidth = 0.27e-3f;     // metres: the pitch less the kerf
    float centreFrequency = 5.0e6f;    // Hz
    float fractionalBandwidth = 0.7f;  // -6 dB bandwidth of one way, over the centre frequency

    // Lateral position of element p's centre; 0 lies in the middle of the probe.
    float ElementX(uint32_t element) const {
        return (static_cast<float>(element) - static_cast<float>(elements - 1) / 2.0f) * pitch;
    }
};

}  // namespace sim
