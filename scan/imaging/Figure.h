#pragma once

// The B-mode figure a lab puts in a slide: the log-compressed image on square pixels with axes in
// millimetres (lateral across, depth down) and their tick labels, a grey-scale bar in dB over the
// dynamic range, and a title line; drawn with Cairo and written as PNG with text chunks that say
// the pixel size, the dynamic range and where the image lies in the figure.

#include <cstdint>
#include <string>

#include "imaging/Grid.h"

namespace imaging {

struct FigureSettings {
    std::string title;           // e.g. "Plane waves, 5 angles -10 to 10 deg, frame 3"
    float dynamicRange = 50.0f;  // dB from black to white
    float pixel = 0.1e-3f;       // metres of one image pixel (the envelope is resampled onto it)
    uint32_t scale = 2;          // figure pixels per image pixel across and down (1 to 8)
};

// A rectangle of the figure, in figure pixels from the top left corner.
struct Area {
    uint32_t x = 0, y = 0, width = 0, height = 0;
};

struct FigureLayout {
    uint32_t width = 0, height = 0;  // the whole figure
    Area image;                      // the B-mode image
    Area bar;                        // the grey-scale bar: 0 dB at the top, -dynamic range below
    float pixel = 0.0f;              // metres of one figure pixel inside `image`
    float x0 = 0.0f, z0 = 0.0f;      // lateral position and depth of the image's left and top
};

// Writes the figure of `envelope` (any grid with at least 2 points each way) to `path`.
// std::invalid_argument for an image or settings it cannot draw, std::runtime_error when the
// file cannot be written. Returns where the parts were drawn.
FigureLayout WriteFigure(const std::string& path, const Image& envelope,
                         const FigureSettings& settings);

}  // namespace imaging
