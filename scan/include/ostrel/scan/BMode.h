#pragma once

// B-mode pictures of recorded frames: delay-and-sum of every wave's analytic echoes onto the
// picture's square pixels (the waves' sums add coherently), envelope, log compression, and a
// figure: the picture with axes in mm, a dB bar and a title line, written as PNG.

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

// The figure as written, in pixels.
struct BModeFigure {
    uint32_t width = 0, height = 0;
};

// Focused waves image one column each (at their foci), interpolated across onto the pixels;
// plane and diverging waves the array's width, from its leftmost element to its rightmost (the
// elements lie where elementX says, in any order). std::invalid_argument, naming the member and
// its value, for a recording out of the bounds the reader holds files to (counts, sampling,
// positions, angles, delays), for settings out of bounds, for a picture over its budget (16000
// pixels each way, 16777216 in all) and for a frame of the wrong size.
OSTREL_SCAN_EXPORT BModeImage FormBMode(const Recording& recording, const std::vector<float>& frame,
                                        const BModeSettings& settings = {});

// The figure's title line for frame `frame` (counted from 0) of a recording: the kind of waves,
// their steering angles (focused lines: their span and focus), the frame; e.g. "Plane waves,
// 5 angles -10 to 10 deg, frame 3".
OSTREL_SCAN_EXPORT std::string BModeTitle(const Recording& recording, uint64_t frame);

// Writes the figure of `image`: lateral position and depth in mm with tick labels, a grey-scale
// bar over the dynamic range in dB, `title` above; the PNG's text chunks say the title, the pixel
// size and the dynamic range. std::invalid_argument for a picture of fewer than 2 pixels each
// way, std::runtime_error "cannot write PATH".
OSTREL_SCAN_EXPORT BModeFigure WriteBModePng(const std::string& path, const BModeImage& image,
                                             const std::string& title = {});

}  // namespace ostrel::scan
