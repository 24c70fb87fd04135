// The B-mode figure of a picture: the title line each kind of sequence gets, and the PNG that
// carries it with the pixel size and dynamic range; refusals of pictures it cannot draw.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "ostrel/scan/BMode.h"
#include "ostrel/scan/Recording.h"

namespace {

using namespace ostrel::scan;

constexpr float MM = 1e-3f, DEG = 3.14159265f / 180;

RecordedWave Plane(float degrees) {
    RecordedWave wave;
    wave.distance = INFINITY;
    wave.azimuth = degrees * DEG;
    return wave;
}

// A spherical wave's source at (x, z).
RecordedWave Spherical(float x, float z) {
    RecordedWave wave;
    wave.wavefront = 1;
    wave.distance = std::hypot(x, z);
    wave.azimuth = std::atan2(x, z);
    return wave;
}

// A diverging wave steered by `degrees`: its virtual source lies behind the array.
RecordedWave Diverging(float degrees) {
    return Spherical(-19.2f * MM * std::sin(degrees * DEG), -19.2f * MM * std::cos(degrees * DEG));
}

// A picture of width x height pixels with one bright pixel.
BModeImage Picture(uint32_t width, uint32_t height) {
    BModeImage image;
    image.width = width;
    image.height = height;
    image.x0 = -2 * MM;
    image.z0 = 1 * MM;
    image.pixel = 0.1f * MM;
    image.dynamicRange = 40;
    image.grey.assign(size_t{width} * height, 0);
    image.envelope.assign(size_t{width} * height, 1e-3f);
    image.envelope[size_t{height / 2} * width + width / 2] = 1;
    return image;
}

std::string FileText(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

// A PNG text chunk's keyword and text as they stand in the file.
std::string Chunk(const std::string& keyword, const std::string& text) {
    return keyword + '\0' + text;
}

}  // namespace

// The kind of waves, their angles (the steering of a diverging wave, not its source's azimuth),
// focused lines' span and focus, and the frame.
TEST(BModeTitle, SaysTheSequenceItsAnglesAndTheFrame) {
    const struct {
        std::vector<RecordedWave> waves;
        uint64_t frame;
        const char* title;
    } cases[] = {
        {{Plane(-10), Plane(-5), Plane(0), Plane(5), Plane(10)},
         3,
         "Plane waves, 5 angles -10 to 10 deg, frame 3"},
        {{Plane(0)}, 0, "Plane waves, 1 angle 0 deg, frame 0"},
        {{Plane(-2.5f), Plane(12.5f)}, 1, "Plane waves, 2 angles -2.5 to 12.5 deg, frame 1"},
        {{Diverging(-15), Diverging(0), Diverging(15)},
         2,
         "Diverging waves, 3 angles -15 to 15 deg, frame 2"},
        {{Spherical(-19.2f * MM, 30 * MM), Spherical(0, 30 * MM), Spherical(19.2f * MM, 30 * MM)},
         7,
         "Focused lines, 3 lines -19.2 to 19.2 mm, focus 30 mm, frame 7"},
    };
    for (const auto& c : cases) {
        Recording recording;
        recording.waves = c.waves;
        EXPECT_EQ(BModeTitle(recording, c.frame), c.title);
    }
}

// The figure is larger than the picture (axes, bar, title around it) and its PNG says the title,
// the pixel size of the figure (half the picture's pixel at the figure's scale of 2) and the
// dynamic range.
TEST(BModeFigure, WritesThePictureWithItsTitleAndScale) {
    const std::string path = testing::TempDir() + "bmode_figure.png";
    const BModeFigure figure =
        WriteBModePng(path, Picture(40, 30), "Plane waves, 1 angle 0 deg, frame 0");
    EXPECT_GT(figure.width, 2 * 40u);
    EXPECT_GT(figure.height, 2 * 30u);
    const std::string png = FileText(path);
    ASSERT_EQ(png.substr(1, 3), "PNG");
    EXPECT_NE(png.find(Chunk("Title", "Plane waves, 1 angle 0 deg, frame 0")), std::string::npos);
    EXPECT_NE(png.find(Chunk("Pixel size", "0.05 mm")), std::string::npos);
    EXPECT_NE(png.find(Chunk("Dynamic range", "40 dB")), std::string::npos);
    std::remove(path.c_str());
}

TEST(BModeFigure, RefusesPicturesItCannotDraw) {
    BModeImage noEnvelope = Picture(40, 30);
    noEnvelope.envelope.clear();
    const std::string path = testing::TempDir() + "bmode_refused.png";
    EXPECT_THROW(WriteBModePng(path, noEnvelope), std::invalid_argument);
    EXPECT_THROW(WriteBModePng(path, Picture(1, 30)), std::invalid_argument);  // one line
    EXPECT_THROW(WriteBModePng("/no/such/dir/b.png", Picture(40, 30)), std::runtime_error);
    std::remove(path.c_str());
}
