/*
 * Builds the whole figure in memory and writes it as an RGB PNG. WriteFigure first has Check
 * refuse what cannot be drawn, because the later steps divide by the settings and cast sizes to
 * int without testing them again. The envelope is then resampled and compressed, and Lay fixes
 * every rectangle once. That one layout guides the drawing, the pixel copy and the text chunks,
 * and is returned to the caller, so all of them agree on where the image lies.
 */
#include "imaging/Figure.h"

#include <cairo.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <vector>

#include "imaging/Display.h"
#include "imaging/FigureDrawing.h"
#include "imaging/PngWriter.h"

namespace imaging {

namespace {

// Margins around the image, in figure pixels: room for the title, the tick labels and axis
// titles, and the bar with its labels.
constexpr uint32_t LEFT = 76, TOP = 40, BOTTOM = 58, BAR_GAP = 22, BAR_WIDTH = 18, RIGHT = 64;

// Lets unique_ptr release the Cairo object on every way out of WriteFigure, exceptions included.
struct SurfaceDestroy {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextDestroy {
    void operator()(cairo_t* c) const { cairo_destroy(c); }
};

// The format must consume exactly one double; text beyond 63 characters is cut off.
std::string Format(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// Cairo's image surfaces are at most this many pixels each way.
constexpr double MAX_FIGURE = 32767;

// Tests are written as !(x > 0) rather than x <= 0 so that NaN is refused too.
void Check(const Image& envelope, const FigureSettings& settings) {
    const Grid& g = envelope.grid;
    if (g.columns < 2 || g.rows < 2 || !(g.dx > 0) || !(g.dz > 0) || !std::isfinite(g.dx) ||
        !std::isfinite(g.dz) || !std::isfinite(g.x0) || !std::isfinite(g.z0) ||
        envelope.values.size() != static_cast<size_t>(g.columns) * g.rows) {
        throw std::invalid_argument("figure: the image needs 2 or more points each way");
    }
    if (!(settings.dynamicRange > 0) || !(settings.pixel > 0) || !std::isfinite(settings.pixel) ||
        settings.scale < 1 || settings.scale > 8) {
        throw std::invalid_argument(
            "figure: the dynamic range and the pixel size must be positive, the scale 1 to 8");
    }
    // The picture resampled onto the figure's pixels, with the margins, as Lay places them.
    const double columns = std::floor(g.dx * (g.columns - 1) / settings.pixel) + 1;
    // Sizes are worked out in double, where a huge grid or a tiny pixel cannot wrap as it would in
    // uint32_t. A grid 40.05 mm wide at 0.1 mm and scale 2 has 401 columns and makes a figure 76 +
    // 802 + 22 + 18 + 64 = 982 pixels wide.
    const double rows = std::floor(g.dz * (g.rows - 1) / settings.pixel) + 1;
    const double width = LEFT + columns * settings.scale + BAR_GAP + BAR_WIDTH + RIGHT;
    const double height = TOP + rows * settings.scale + BOTTOM;
    // The negated form also refuses a size that came out infinite or NaN.
    if (!(width <= MAX_FIGURE && height <= MAX_FIGURE)) {
        throw std::invalid_argument("figure: a picture of " + Format("%.0f", columns) + " x " +
                                    Format("%.0f", rows) + " pixels makes a figure of " +
                                    Format("%.0f", width) + " x " + Format("%.0f", height) +
                                    ", more than 32767 each way");
    }
}

// Must add up the same margins as Check, whose limit keeps these unsigned sums from overflowing.
// With 401 columns at scale 2 the image is 802 wide, the bar starts at x = 900 and the figure is
// 982 wide. If the first grid point is at -20 mm and a pixel is 0.1 mm, the image's left edge x0
// is -20.05 mm.
FigureLayout Lay(const Grid& resampled, const FigureSettings& settings) {
    FigureLayout layout;
    layout.image = {LEFT, TOP, resampled.columns * settings.scale, resampled.rows * settings.scale};
    layout.bar = {LEFT + layout.image.width + BAR_GAP, TOP, BAR_WIDTH, layout.image.height};
    layout.width = layout.bar.x + BAR_WIDTH + RIGHT;
    layout.height = TOP + layout.image.height + BOTTOM;
    layout.pixel = settings.pixel / static_cast<float>(settings.scale);
    // Each image pixel is centred on its grid point.
    layout.x0 = resampled.x0 - settings.pixel / 2;
    layout.z0 = resampled.z0 - settings.pixel / 2;
    return layout;
}

// The surface's opaque xRGB pixels as RGB rows.
std::vector<uint8_t> Rgb(cairo_surface_t* surface, const FigureLayout& layout) {
    // Pending drawing must reach the pixel memory before it is read directly.
    cairo_surface_flush(surface);
    const uint8_t* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    std::vector<uint8_t> rgb(static_cast<size_t>(layout.width) * layout.height * 3);
    for (uint32_t y = 0; y < layout.height; ++y) {
        // The stride is in bytes and may include padding, so rows are found by it and not by the
        // width.
        const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride);
        for (uint32_t x = 0; x < layout.width; ++x) {
            uint8_t* out = &rgb[(static_cast<size_t>(y) * layout.width + x) * 3];
            // Each pixel is a native-endian 32-bit word with red in bits 16 to 23, so shifts give
            // the right channel on any byte order.
            out[0] = static_cast<uint8_t>(row[x] >> 16);
            out[1] = static_cast<uint8_t>(row[x] >> 8);
            out[2] = static_cast<uint8_t>(row[x]);
        }
    }
    return rgb;
}

// The pixel size given is that of a figure pixel, not of an image pixel: 0.05 mm for 0.1 mm at
// scale 2. With the area and the origin, a reader can turn a figure pixel back into a position: x0
// + (column - area x) * pixel size.
PngText TextChunks(const FigureLayout& layout, const FigureSettings& settings) {
    const Area& i = layout.image;
    return {{"Title", settings.title},
            {"Software", "Ostrel"},
            {"Pixel size", Format("%.6g mm", layout.pixel * 1e3)},
            {"Dynamic range", Format("%.6g dB", settings.dynamicRange)},
            {"Image area", std::to_string(i.x) + " " + std::to_string(i.y) + " " +
                               std::to_string(i.width) + " " + std::to_string(i.height)},
            {"Image origin", Format("lateral %.6g mm", layout.x0 * 1e3) +
                                 Format(", depth %.6g mm", layout.z0 * 1e3)}};
}

}  // namespace

FigureLayout WriteFigure(const std::string& path, const Image& envelope,
                         const FigureSettings& settings) {
    Check(envelope, settings);
    const Image resampled = Resample(envelope, settings.pixel);
    const Picture picture = LogCompress(resampled, settings.dynamicRange);
    const FigureLayout layout = Lay(resampled.grid, settings);
    std::unique_ptr<cairo_surface_t, SurfaceDestroy> surface(cairo_image_surface_create(
        CAIRO_FORMAT_RGB24, static_cast<int>(layout.width), static_cast<int>(layout.height)));
    std::unique_ptr<cairo_t, ContextDestroy> cairo(cairo_create(surface.get()));
    // cairo_create on a failed surface returns a context carrying the error, so this one test
    // covers both objects.
    if (cairo_status(cairo.get()) != CAIRO_STATUS_SUCCESS) {
        throw std::runtime_error("cannot write " + path + ": " +
                                 cairo_status_to_string(cairo_status(cairo.get())));
    }
    // A new surface starts out black; the margins need white before anything is drawn on them.
    cairo_set_source_rgb(cairo.get(), 1, 1, 1);
    cairo_paint(cairo.get());
    DrawImage(cairo.get(), picture, layout, settings.scale);
    DrawAxes(cairo.get(), layout);
    DrawBar(cairo.get(), layout, settings.dynamicRange);
    DrawTitle(cairo.get(), layout, settings.title);
    const std::vector<uint8_t> rgb = Rgb(surface.get(), layout);
    WritePngRows(path, layout.width, layout.height, 3, rgb.data(), TextChunks(layout, settings));
    return layout;
}

}  // namespace imaging
