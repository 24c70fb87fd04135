/*
 * Turns an envelope into an 8-bit picture in two steps that share nothing but the image passed
 * between them. Resample walks the new pixel grid, converts each position to fractional indices of
 * the source and has Bilinear read there. LogCompress then grades every value against the peak of
 * the image it is given.
 */
#include "imaging/Display.h"

#include <algorithm>
#include <cmath>

namespace imaging {

namespace {

// Positions past an edge are clamped onto it, and at the last column or row the right or lower
// neighbour is the point itself. The grid needs a point each way, since columns - 1 wraps at 0.
float Bilinear(const Image& image, float column, float row) {
    const Grid& g = image.grid;
    const float c = std::clamp(column, 0.0f, static_cast<float>(g.columns - 1));
    const float r = std::clamp(row, 0.0f, static_cast<float>(g.rows - 1));
    const auto c0 = static_cast<uint32_t>(c), r0 = static_cast<uint32_t>(r);
    const uint32_t c1 = std::min(c0 + 1, g.columns - 1), r1 = std::min(r0 + 1, g.rows - 1);
    const float fc = c - static_cast<float>(c0), fr = r - static_cast<float>(r0);
    const float top = image.At(c0, r0) + (image.At(c1, r0) - image.At(c0, r0)) * fc;
    const float bottom = image.At(c0, r1) + (image.At(c1, r1) - image.At(c0, r1)) * fc;
    return top + (bottom - top) * fr;
}

}  // namespace

Image Resample(const Image& image, float pixel) {
    const Grid& from = image.grid;
    Grid to;
    to.x0 = from.x0;
    to.z0 = from.z0;
    to.dx = to.dz = pixel;
    const float width = from.columns > 1 ? from.dx * static_cast<float>(from.columns - 1) : 0.0f;
    const float depth = from.rows > 1 ? from.dz * static_cast<float>(from.rows - 1) : 0.0f;
    // Truncation keeps the last pixel within the source: 1.05 mm at 0.1 mm a pixel gives 10 + 1 =
    // 11 columns.
    to.columns = static_cast<uint32_t>(width / pixel) + 1;
    to.rows = static_cast<uint32_t>(depth / pixel) + 1;
    Image out{to, std::vector<float>(static_cast<size_t>(to.columns) * to.rows)};
    for (uint32_t c = 0; c < to.columns; ++c) {
        const float column = from.dx > 0 ? (to.X(c) - from.x0) / from.dx : 0.0f;
        for (uint32_t r = 0; r < to.rows; ++r) {
            const float row = from.dz > 0 ? (to.Z(r) - from.z0) / from.dz : 0.0f;
            out.At(c, r) = Bilinear(image, column, row);
        }
    }
    return out;
}

Picture LogCompress(const Image& envelope, float dynamicRange) {
    Picture picture{envelope.grid.columns, envelope.grid.rows, {}};
    picture.grey.resize(static_cast<size_t>(picture.width) * picture.height);
    float peak = 0.0f;
    for (float v : envelope.values) peak = std::max(peak, std::abs(v));
    for (uint32_t r = 0; r < picture.height; ++r) {
        for (uint32_t c = 0; c < picture.width; ++c) {
            const float v = std::abs(envelope.At(c, r));
            // Over 50 dB, a tenth of the peak is -20 dB, level 0.6, grey 153. Zeros bypass the
            // logarithm and come out black.
            const float db = peak > 0 && v > 0 ? 20.0f * std::log10(v / peak) : -dynamicRange;
            const float level = std::clamp(1.0f + db / dynamicRange, 0.0f, 1.0f);
            picture.grey[static_cast<size_t>(r) * picture.width + c] =
                static_cast<uint8_t>(std::lround(level * 255.0f));
        }
    }
    return picture;
}

}  // namespace imaging
