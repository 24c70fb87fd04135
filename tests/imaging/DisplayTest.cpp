/*
 * Checks the steps that turn an image into a grey picture file: log compression, resampling onto
 * square pixels and PNG writing. Each test builds a tiny image whose expected output can be worked
 * out by hand. The tests share no state, so their order does not matter.
 */
#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <stdexcept>
#include <string>

#include "imaging/Display.h"

using imaging::Grid;
using imaging::Image;

// 0 dB white, -dynamic range and below black, the rest in proportion; columns across, rows down.
TEST(Display, LogCompressionMapsDecibelsOntoGrey) {
    Image image{Grid{0, 1, 2, 0, 1, 3}, {10.0f, 1.0f, 0.1f, 0.01f, 0.0f, 0.001f}};
    const imaging::Picture picture = imaging::LogCompress(image, 40.0f);
    ASSERT_EQ(picture.width, 2u);
    ASSERT_EQ(picture.height, 3u);
    // Column 0: 0, -20, -40 dB; column 1: -60 dB, nothing, -80 dB.
    EXPECT_EQ(picture.grey[0 * 2 + 0], 255);
    // -20 dB is half way down the 40 dB range: (1 - 20 / 40) * 255 = 127.5, rounded up to 128.
    EXPECT_EQ(picture.grey[1 * 2 + 0], 128);
    EXPECT_EQ(picture.grey[2 * 2 + 0], 0);
    EXPECT_EQ(picture.grey[0 * 2 + 1], 0);
    EXPECT_EQ(picture.grey[1 * 2 + 1], 0);
    EXPECT_EQ(picture.grey[2 * 2 + 1], 0);
}

TEST(Display, ResampleOntoSquarePixels) {
    // 3 columns 1 mm apart, 5 rows 0.5 mm apart; value = x + 10 z (mm).
    Image image{Grid{0, 1e-3f, 3, 0, 0.5e-3f, 5}, std::vector<float>(15)};
    for (uint32_t c = 0; c < 3; ++c) {
        for (uint32_t r = 0; r < 5; ++r) image.At(c, r) = c + 10 * 0.5f * r;
    }
    // The value is linear in x and z, so linear interpolation reproduces it. The grid spans 2 mm
    // both ways, which gives 2 / 0.25 + 1 = 9 points.
    const Image out = imaging::Resample(image, 0.25e-3f);
    ASSERT_EQ(out.grid.columns, 9u);
    ASSERT_EQ(out.grid.rows, 9u);
    for (uint32_t c = 0; c < 9; ++c) {
        for (uint32_t r = 0; r < 9; ++r) {
            ASSERT_NEAR(out.At(c, r), 0.25f * c + 10 * 0.25f * r, 1e-4f) << c << " " << r;
        }
    }
}

TEST(Display, PngHoldsThePicture) {
    imaging::Picture picture{5, 3, {}};
    // The last value, 17 * 14 = 238, still fits a byte, so all 15 pixels differ and a swapped one
    // shows.
    for (uint32_t i = 0; i < 15; ++i) picture.grey.push_back(static_cast<uint8_t>(17 * i));
    const std::string path = testing::TempDir() + "display_test.png";
    imaging::WritePng(path, picture);

    png_image read{};
    read.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&read, path.c_str()));
    EXPECT_EQ(read.width, 5u);
    EXPECT_EQ(read.height, 3u);
    // Must be set before the buffer is sized: PNG_IMAGE_SIZE depends on the format.
    read.format = PNG_FORMAT_GRAY;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(read));
    ASSERT_TRUE(png_image_finish_read(&read, nullptr, pixels.data(), 0, nullptr));
    EXPECT_EQ(pixels, picture.grey);
    std::remove(path.c_str());

    EXPECT_THROW(imaging::WritePng(testing::TempDir() + "no/such/dir/x.png", picture),
                 std::runtime_error);
    EXPECT_THROW(imaging::WritePng(path, imaging::Picture{}), std::runtime_error);
    std::remove(path.c_str());
}
