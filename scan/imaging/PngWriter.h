#pragma once

// PNG files through libpng: 8-bit grey or RGB rows, with text chunks (keyword and text).

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace imaging {

using PngText = std::vector<std::pair<std::string, std::string>>;

// `pixels`: height rows of width x channels bytes (1 grey, 3 RGB). std::runtime_error when the
// file cannot be written.
void WritePngRows(const std::string& path, uint32_t width, uint32_t height, uint32_t channels,
                  const uint8_t* pixels, const PngText& text = {});

}  // namespace imaging
