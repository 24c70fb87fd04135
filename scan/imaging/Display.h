#pragma once

// From envelope to picture: resampling onto square pixels and log compression into 8-bit grey.

#include <cstdint>
#include <string>
#include <vector>

#include "imaging/Grid.h"

namespace imaging {

struct Picture {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> grey;  // row after row, top row first
};

// The image bilinearly resampled onto pixels of `pixel` metres, covering its grid.
Image Resample(const Image& image, float pixel);

// 20 log10(value / peak) mapped from -dynamicRange dB (black) to 0 dB (white); the picture's
// rows are the image's rows (depth down), its columns the image's columns.
Picture LogCompress(const Image& envelope, float dynamicRange);

// Writes an 8-bit greyscale PNG; std::runtime_error when the file cannot be written.
void WritePng(const std::string& path, const Picture& picture);

}  // namespace imaging
