#pragma once

// B-mode pictures of recorded frames: delay-and-sum of every wave onto an image grid (the waves'
// sums add coherently), envelope, log compression, and a greyscale PNG with square pixels.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ostrel/scan/Export.h"
#include "ostrel/scan/Recording.h"

namespace ostrel::scan {

struct BModeSettings {
    float dynamicRange = 50.0f;  // dB from black to white
    float pixel = 0.1e-3f;       // metres
    float top = 1e-3f;           // shallowest depth imaged, metres
    float depth = 0.0f;          // deepest, metres; 0: as deep as the samples reach
    float fNumber = 1.5f;        // receive aperture
};

struct BModeImage {
    uint32_t width = 0, height = 0;
    float x0 = 0, z0 = 0;  // metres: the centre of the top left pixel
    float pixel = 0;       // metres
    float dynamicRange = 0;
    std::vector<uint8_t> grey;    // row after row, top row first
    std::vector<float> envelope;  // the same pixels before log compression
};

// Focused waves image one column each (at their foci); plane and diverging waves the array's
// width at half the pitch. std::invalid_argument for a frame of the wrong size.
OSTREL_SCAN_EXPORT BModeImage FormBMode(const Recording& recording, const std::vector<float>& frame,
                                        const BModeSettings& settings = {});

// std::runtime_error "cannot write PATH".
OSTREL_SCAN_EXPORT void WriteBModePng(const std::string& path, const BModeImage& image);

}  // namespace ostrel::scan
