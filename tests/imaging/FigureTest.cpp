// The B-mode figure: its size and layout, the text chunks a program reads back, the image drawn
// where the layout says with the grey of its decibels, the grey-scale bar from white to black,
// the axes' ticks at their millimetres.
#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "imaging/Figure.h"

namespace {

using imaging::FigureLayout;
using imaging::Grid;
using imaging::Image;

struct Png {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgb;
    std::map<std::string, std::string> text;
    uint8_t Red(uint32_t x, uint32_t y) const { return rgb[(size_t{y} * width + x) * 3]; }
};

Png Read(const std::string& path) {
    Png out;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return out;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, file);
        png_read_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
        out.width = png_get_image_width(png, info);
        out.height = png_get_image_height(png, info);
        if (png_get_color_type(png, info) == PNG_COLOR_TYPE_RGB) {
            png_bytepp rows = png_get_rows(png, info);
            for (uint32_t y = 0; y < out.height; ++y) {
                out.rgb.insert(out.rgb.end(), rows[y], rows[y] + out.width * 3);
            }
        }
        png_textp text = nullptr;
        const int count = png_get_text(png, info, &text, nullptr);
        for (int i = 0; i < count; ++i) out.text[text[i].key] = text[i].text;
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return out;
}

// 10 mm across from -5 mm, 8 mm down from 2 mm, on 0.1 mm: 0 dB left of x = 0, -60 dB right.
Image HalfBright() {
    Image image{Grid{-5e-3f, 0.1e-3f, 101, 2e-3f, 0.1e-3f, 81}, {}};
    image.values.resize(101 * 81);
    for (uint32_t c = 0; c < 101; ++c) {
        for (uint32_t r = 0; r < 81; ++r) image.At(c, r) = image.grid.X(c) < 0 ? 1.0f : 1e-3f;
    }
    return image;
}

// A file of each test's own: ctest runs the tests of this binary side by side.
class Figure : public ::testing::Test {
protected:
    void TearDown() override { std::remove(path.c_str()); }
    const std::string path = testing::TempDir() + "figure_" +
                             ::testing::UnitTest::GetInstance()->current_test_info()->name() +
                             ".png";
};

}  // namespace

TEST_F(Figure, SaysItsScaleAndRangeAndDrawsTheImageWhereItsLayoutSays) {
    imaging::FigureSettings settings;
    settings.title = "Plane waves, 5 angles, frame 3";
    settings.dynamicRange = 40.0f;
    settings.scale = 2;
    const FigureLayout layout = imaging::WriteFigure(path, HalfBright(), settings);
    const Png png = Read(path);
    ASSERT_EQ(png.width, layout.width);
    ASSERT_EQ(png.height, layout.height);
    ASSERT_EQ(png.rgb.size(), size_t{png.width} * png.height * 3);
    // 101 x 81 points on 0.1 mm pixels, twice as large, with room around for axes and the bar.
    EXPECT_EQ(layout.image.width, 202u);
    EXPECT_EQ(layout.image.height, 162u);
    EXPECT_GT(layout.bar.x, layout.image.x + layout.image.width);
    EXPECT_LT(layout.bar.x + layout.bar.width, layout.width);

    EXPECT_EQ(png.text.at("Title"), settings.title);
    EXPECT_EQ(png.text.at("Pixel size"), "0.05 mm");
    EXPECT_EQ(png.text.at("Dynamic range"), "40 dB");
    EXPECT_EQ(png.text.at("Image area"),
              std::to_string(layout.image.x) + " " + std::to_string(layout.image.y) + " 202 162");
    EXPECT_EQ(png.text.at("Image origin"), "lateral -5.05 mm, depth 1.95 mm");

    // 0 dB white left of x = 0, -60 dB (below the range) black right of it, edge to edge.
    const uint32_t middle = layout.image.y + layout.image.height / 2;
    EXPECT_EQ(png.Red(layout.image.x, middle), 255);
    EXPECT_EQ(png.Red(layout.image.x + 90, middle), 255);
    EXPECT_EQ(png.Red(layout.image.x + 112, middle), 0);
    EXPECT_EQ(png.Red(layout.image.x + layout.image.width - 1, middle), 0);
    // The bar: white on its top row, black on its bottom row, mid-grey half way.
    const uint32_t bar = layout.bar.x + layout.bar.width / 2;
    EXPECT_EQ(png.Red(bar, layout.bar.y), 255);
    EXPECT_EQ(png.Red(bar, layout.bar.y + layout.bar.height - 1), 0);
    EXPECT_NEAR(png.Red(bar, layout.bar.y + layout.bar.height / 2), 128, 2);
    EXPECT_EQ(png.Red(bar, layout.bar.y - 2), 255) << "nothing above the bar's frame";
}

// Lateral ticks every 2 mm (-4 to 4 over 10 mm) below the frame, none in between; depth ticks
// left of it.
TEST_F(Figure, TicksStandAtTheirMillimetres) {
    const FigureLayout layout = imaging::WriteFigure(path, HalfBright(), {});
    const Png png = Read(path);
    ASSERT_EQ(png.width, layout.width);
    const double perMm = 1e-3 / layout.pixel;
    const uint32_t tickRow = layout.image.y + layout.image.height + 3;
    for (double mm = -4; mm <= 4; mm += 2) {
        const auto x = static_cast<uint32_t>(std::lround(layout.image.x + (mm + 5.05) * perMm));
        EXPECT_LT(png.Red(x, tickRow), 100) << mm << " mm";
        EXPECT_EQ(png.Red(static_cast<uint32_t>(x + perMm), tickRow), 255) << mm + 1 << " mm";
    }
    const uint32_t tickColumn = layout.image.x - 4;
    for (double mm = 2; mm <= 10; mm += 2) {
        const auto y = static_cast<uint32_t>(std::lround(layout.image.y + (mm - 1.95) * perMm));
        EXPECT_LT(png.Red(tickColumn, y), 100) << mm << " mm deep";
    }
}

TEST_F(Figure, RefusesWhatItCannotDraw) {
    Image point{Grid{0, 1e-4f, 1, 0, 1e-4f, 1}, {1.0f}};
    EXPECT_THROW(imaging::WriteFigure(path, point, {}), std::invalid_argument);
    imaging::FigureSettings flat;
    flat.dynamicRange = 0;
    EXPECT_THROW(imaging::WriteFigure(path, HalfBright(), flat), std::invalid_argument);
    EXPECT_THROW(imaging::WriteFigure(testing::TempDir() + "no/such/dir/f.png", HalfBright(), {}),
                 std::runtime_error);
}
