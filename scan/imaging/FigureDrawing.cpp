/*
 * Draws the parts of the figure onto the caller's Cairo context, each placed by the same
 * FigureLayout. The axes and the bar share one scheme: Ticks picks round values through TickStep
 * and hands each to a lambda that maps it to a pixel, draws the mark and labels it through Text.
 * Each function sets the source and font it uses, and changes of the coordinate system are undone
 * by save and restore, so the next part starts in plain figure pixels.
 */
#include "imaging/FigureDrawing.h"

#include <cmath>
#include <cstdio>
#include <memory>
#include <numbers>

namespace imaging {

namespace {

constexpr double FONT_SIZE = 12.0, TITLE_SIZE = 14.0;
constexpr double TICK = 5.0;  // tick length, figure pixels
constexpr uint32_t MOST_TICKS = 9;

struct SurfaceDestroy {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};

// The tick spacing (1, 2 or 5 times a power of ten) that puts at most MOST_TICKS on `extent`.
double TickStep(double extent) {
    // The largest power of ten not above extent / MOST_TICKS; the 1e-9 keeps the logarithm finite
    // for an empty extent. For 40 mm, 40 / 9 = 4.4 gives 1; factors 1 and 2 leave 40 and 20
    // intervals, 5 leaves 8, so the step is 5.
    double step = std::pow(10.0, std::floor(std::log10(std::max(extent, 1e-9) / MOST_TICKS)));
    for (double factor : {1.0, 2.0, 5.0, 10.0}) {
        if (extent / (step * factor) <= MOST_TICKS) return step * factor;
    }
    // Factor 10 already fits by arithmetic; this covers a miss through rounding.
    return step * 10;
}

// Repeated addition in Ticks can leave a tiny remainder where zero is meant, which would print
// with an exponent; negative zero also becomes plain 0.
std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", std::abs(value) < 1e-9 ? 0.0 : value);
    return text;
}

void Font(cairo_t* cairo, double size, cairo_font_weight_t weight) {
    cairo_select_font_face(cairo, "sans-serif", CAIRO_FONT_SLANT_NORMAL, weight);
    cairo_set_font_size(cairo, size);
}

// Draws `text` with its anchor point at (x, y): ax and ay 0 left or top, 0.5 centre, 1 right or
// bottom.
void Text(cairo_t* cairo, const std::string& text, double x, double y, double ax, double ay) {
    cairo_text_extents_t e;
    cairo_text_extents(cairo, text.c_str(), &e);
    // Cairo starts text at a baseline origin, not at the corner of its ink. Subtracting the
    // bearings moves the ink's top left corner to the point, and the anchor then shifts it: a
    // 30-pixel text with ax = 0.5 starts 15 pixels left of x.
    cairo_move_to(cairo, x - e.x_bearing - ax * e.width, y - e.y_bearing - ay * e.height);
    cairo_show_text(cairo, text.c_str());
}

// Ticks along one edge: `first` and `last` are the edge's ends in millimetres, `at` maps a
// value in millimetres to the figure pixel along the edge, `mark` draws one tick with its label.
template <typename Mark>
void Ticks(double first, double last, Mark mark) {
    const double step = TickStep(last - first);
    // The tolerance of a millionth of a step keeps ticks that fall on either end despite rounding.
    // From -20.05 with step 5, ceil(-4.01) = -4 makes the first tick -20.
    for (double v = std::ceil(first / step - 1e-6) * step; v <= last + 1e-6 * step; v += step) {
        mark(v);
    }
}

}  // namespace

// `scale` must be the one the layout was made with, or the picture will not fill layout.image.
void DrawImage(cairo_t* cairo, const Picture& picture, const FigureLayout& layout, uint32_t scale) {
    std::unique_ptr<cairo_surface_t, SurfaceDestroy> image(cairo_image_surface_create(
        CAIRO_FORMAT_RGB24, static_cast<int>(picture.width), static_cast<int>(picture.height)));
    cairo_surface_flush(image.get());
    uint8_t* data = cairo_image_surface_get_data(image.get());
    const int stride = cairo_image_surface_get_stride(image.get());
    for (uint32_t y = 0; y < picture.height; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y) * stride);
        for (uint32_t x = 0; x < picture.width; ++x) {
            const uint32_t g = picture.grey[static_cast<size_t>(y) * picture.width + x];
            row[x] = g << 16 | g << 8 | g;
        }
    }
    // Cairo must be told that the pixels were written behind its back, just as the flush above had
    // to come before writing them.
    cairo_surface_mark_dirty(image.get());
    cairo_save(cairo);
    cairo_translate(cairo, layout.image.x, layout.image.y);
    cairo_scale(cairo, scale, scale);
    cairo_set_source_surface(cairo, image.get(), 0, 0);
    // The filter belongs to the current source pattern, so it is set after the source. Nearest
    // keeps each pixel a sharp block of scale x scale figure pixels instead of blurring it into
    // its neighbours.
    cairo_pattern_set_filter(cairo_get_source(cairo), CAIRO_FILTER_NEAREST);
    cairo_rectangle(cairo, 0, 0, picture.width, picture.height);
    cairo_fill(cairo);
    cairo_restore(cairo);
}

void DrawAxes(cairo_t* cairo, const FigureLayout& layout) {
    const Area& a = layout.image;
    // At 0.05 mm a figure pixel this is 20, so an image 802 wide spans 40.1 mm.
    const double mm = 1e-3 / layout.pixel;  // figure pixels per millimetre
    const double x0 = layout.x0 * 1e3, z0 = layout.z0 * 1e3;
    cairo_set_source_rgb(cairo, 0, 0, 0);
    cairo_set_line_width(cairo, 1.0);
    // The frame just outside the image, on whole pixels.
    cairo_rectangle(cairo, a.x - 0.5, a.y - 0.5, a.width + 1.0, a.height + 1.0);
    cairo_stroke(cairo);
    Font(cairo, FONT_SIZE, CAIRO_FONT_WEIGHT_NORMAL);
    const double bottom = a.y + a.height + 0.5, left = a.x - 0.5;
    Ticks(x0, x0 + a.width / mm, [&](double v) {
        // Rounding and then adding 0.5 centres the one-pixel line on a pixel column, so it is not
        // smeared over two. With x0 = -20.05 and the image at 76, the tick for -20 lands at 77.5.
        const double x = std::round(a.x + (v - x0) * mm) + 0.5;
        cairo_move_to(cairo, x, bottom);
        cairo_line_to(cairo, x, bottom + TICK);
        cairo_stroke(cairo);
        Text(cairo, Number(v), x, bottom + TICK + 3, 0.5, 0);
    });
    Ticks(z0, z0 + a.height / mm, [&](double v) {
        const double y = std::round(a.y + (v - z0) * mm) + 0.5;
        cairo_move_to(cairo, left, y);
        cairo_line_to(cairo, left - TICK, y);
        cairo_stroke(cairo);
        Text(cairo, Number(v), left - TICK - 3, y, 1, 0.5);
    });
    Text(cairo, "Lateral position [mm]", a.x + a.width / 2.0, bottom + TICK + 22, 0.5, 0);
    cairo_save(cairo);
    // The origin moves to the label's centre before the quarter turn, so the text turns about its
    // own middle and reads upwards.
    cairo_translate(cairo, 16, a.y + a.height / 2.0);
    cairo_rotate(cairo, -std::numbers::pi / 2);
    Text(cairo, "Depth [mm]", 0, 0, 0.5, 0.5);
    cairo_restore(cairo);
}

void DrawBar(cairo_t* cairo, const FigureLayout& layout, float dynamicRange) {
    const Area& b = layout.bar;
    for (uint32_t row = 0; row < b.height; ++row) {
        // The first row is white and the last black; a bar of one row would divide by zero and is
        // drawn white.
        const double level =
            b.height > 1 ? 1.0 - static_cast<double>(row) / static_cast<double>(b.height - 1) : 1;
        // Rounded to the same 255 steps as the grey levels of LogCompress.
        const double grey = std::round(level * 255.0) / 255.0;
        cairo_set_source_rgb(cairo, grey, grey, grey);
        cairo_rectangle(cairo, b.x, b.y + row, b.width, 1);
        cairo_fill(cairo);
    }
    cairo_set_source_rgb(cairo, 0, 0, 0);
    cairo_set_line_width(cairo, 1.0);
    cairo_rectangle(cairo, b.x - 0.5, b.y - 0.5, b.width + 1.0, b.height + 1.0);
    cairo_stroke(cairo);
    Font(cairo, FONT_SIZE, CAIRO_FONT_WEIGHT_NORMAL);
    const double right = b.x + b.width + 0.5;
    // Height less one, because the centres of the first and last rows stand for 0 dB and the
    // bottom of the range. A bar 1002 high from y = 40 over 50 dB has 20.02 pixels per dB, which
    // puts -50 at 1041.5, the middle of its last row.
    const double perDb = b.height > 1 ? (b.height - 1) / dynamicRange : 0;
    Ticks(-dynamicRange, 0, [&](double v) {
        const double y = std::round(b.y + (0 - v) * perDb) + 0.5;
        cairo_move_to(cairo, right, y);
        cairo_line_to(cairo, right + TICK, y);
        cairo_stroke(cairo);
        Text(cairo, Number(v), right + TICK + 3, y, 0, 0.5);
    });
    Text(cairo, "dB", b.x + b.width / 2.0, b.y - 8, 0.5, 1);
}

void DrawTitle(cairo_t* cairo, const FigureLayout& layout, const std::string& title) {
    cairo_set_source_rgb(cairo, 0, 0, 0);
    Font(cairo, TITLE_SIZE, CAIRO_FONT_WEIGHT_BOLD);
    // Centred over the image rather than the whole figure, with the top of the ink 12 pixels down.
    Text(cairo, title, layout.image.x + layout.image.width / 2.0, 12, 0.5, 0);
}

}  // namespace imaging
