// The B-mode figure of a picture: the title line each kind of sequence gets, and the PNG that
// carries it with the pixel size and dynamic range; refusals of pictures it cannot draw.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <string>

#include "../common/Failure.h"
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

// A plane wave at 0 deg on 16 elements 0.3 mm apart, and in `frame` the echo of a point at
// (x, z): a 5 MHz burst on each element at its time of arrival.
Recording PointEcho(float x, float z, std::vector<float>* frame) {
    Recording r;
    r.samplingFrequency = 32.5e6f;
    r.soundSpeed = 1540;
    r.probe.elements = 16;
    r.probe.pitch = 0.3f * MM;
    for (uint32_t e = 0; e < 16; ++e) r.elementX.push_back(r.probe.ElementX(e));
    r.waves = {Plane(0)};
    r.samples = 1000;
    frame->assign(r.FrameValues(), 0.0f);
    for (uint32_t e = 0; e < 16; ++e) {
        const float arrival = (z + std::hypot(x - r.elementX[e], z)) / r.soundSpeed;
        for (uint32_t k = 0; k < r.samples; ++k) {
            const float t = static_cast<float>(k) / r.samplingFrequency - arrival;
            (*frame)[e * r.samples + k] =
                std::cos(2 * 3.14159265f * 5e6f * t) * std::exp(-t * t / (0.2e-6f * 0.2e-6f));
        }
    }
    return r;
}

// Where the picture is brightest: (x, z) in metres.
std::pair<float, float> Brightest(const BModeImage& image) {
    const size_t at = static_cast<size_t>(
        std::max_element(image.envelope.begin(), image.envelope.end()) - image.envelope.begin());
    return {image.x0 + static_cast<float>(at % image.width) * image.pixel,
            image.z0 + static_cast<float>(at / image.width) * image.pixel};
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
    // Wider than Cairo draws at the figure's scale of 2: refused before anything is drawn.
    EXPECT_EQ(Failure<std::invalid_argument>([&] { WriteBModePng(path, Picture(16300, 2)); }),
              "figure: a picture of 16300 x 2 pixels makes a figure of 32780 x 102, more than "
              "32767 each way");
    std::remove(path.c_str());
}

// A recording's elements lie where their positions say, whatever the pitch: listed from +x to -x,
// the picture is the one of the same echoes listed from -x to +x, the point at +1.5 mm.
TEST(FormBMode, ImagesElementsWhereverTheRecordingListsThem) {
    std::vector<float> frame;
    const Recording ascending = PointEcho(1.5f * MM, 12 * MM, &frame);
    BModeSettings settings;
    settings.depth = 20 * MM;
    const BModeImage image = FormBMode(ascending, frame, settings);
    Recording descending = ascending;
    std::reverse(descending.elementX.begin(), descending.elementX.end());
    std::vector<float> reversed;
    for (uint32_t e = 16; e-- > 0;)
        reversed.insert(reversed.end(), frame.begin() + e * 1000, frame.begin() + (e + 1) * 1000);
    const BModeImage mirrored = FormBMode(descending, reversed, settings);
    ASSERT_EQ(mirrored.width, image.width);
    ASSERT_EQ(mirrored.height, image.height);
    EXPECT_EQ(mirrored.x0, image.x0);
    const auto [x, z] = Brightest(image);
    EXPECT_NEAR(x, 1.5f * MM, 0.2f * MM);
    EXPECT_NEAR(z, 12 * MM, 0.2f * MM);
    EXPECT_EQ(Brightest(mirrored), Brightest(image));
    const float peak = *std::max_element(image.envelope.begin(), image.envelope.end());
    for (size_t i = 0; i < image.envelope.size(); ++i)
        ASSERT_NEAR(mirrored.envelope[i], image.envelope[i], 1e-4f * peak) << i;
}

// A recording a host built by hand meets the reader's bounds, and the picture its budget: a
// refusal names the member and its value, before anything is sized from them.
TEST(FormBMode, RefusesRecordingsAndPicturesOutOfBounds) {
    std::vector<float> echo;
    const Recording base = PointEcho(0, 10 * MM, &echo);
    const float NaN = std::numeric_limits<float>::quiet_NaN();
    const struct {
        const char* name;
        std::function<void(Recording&, BModeSettings&)> edit;
        std::string message;
    } cases[] = {
        {"no elements",
         [](Recording& r, BModeSettings&) {
             r.probe.elements = 0;
             r.elementX.clear();
         },
         "probe holds 0 elements, not within 1 to 16384"},
        {"positions missing", [](Recording& r, BModeSettings&) { r.elementX.pop_back(); },
         "elementX holds 15 positions for 16 elements"},
        {"no samples", [](Recording& r, BModeSettings&) { r.samples = 0; },
         "the recording holds 0 samples per wave and element, not within 1 to 1048576"},
        {"no waves", [](Recording& r, BModeSettings&) { r.waves.clear(); },
         "the recording holds 0 waves, not within 1 to 16384"},
        {"32.5 kHz", [](Recording& r, BModeSettings&) { r.samplingFrequency = 32.5e3f; },
         "samplingFrequency is 32500 Hz, not within 100 kHz to 10 GHz"},
        {"NaN position", [&](Recording& r, BModeSettings&) { r.elementX[3] = NaN; },
         "elementX[3] is nan m, not within -1 to 1 m"},
        {"wavefront 2", [](Recording& r, BModeSettings&) { r.waves[0].wavefront = 2; },
         "waves[0].wavefront is 2, neither 0 (plane) nor 1 (spherical)"},
        {"focus at NaN",
         [&](Recording& r, BModeSettings&) {
             r.waves[0] = Spherical(0, 20 * MM), r.waves[0].distance = NaN;
         },
         "waves[0].distance is nan m, not within -100 to 100 m for a spherical wave"},
        {"vast frame",
         [](Recording& r, BModeSettings&) {
             r.probe.elements = 16384;
             r.elementX.assign(16384, 0.0f);
             r.waves.push_back(Plane(5));
             r.samples = 1 << 20;
         },
         "the recording: a frame of 2 waves x 16384 elements x 1048576 samples is more than "
         "16777216 runs of samples or 268435456 values"},
        {"NaN pixel", [&](Recording&, BModeSettings& s) { s.pixel = NaN; },
         "the pixel size is nan, not within 1e-06 to 0.1 m"},
        {"1 um pixels",
         [](Recording&, BModeSettings& s) {
             s.pixel = 1e-6f;
             s.depth = 20 * MM;
         },
         "a picture 4.5 mm wide and 19 mm deep in pixels of 0.001 mm is 4501 x 19001 pixels, more "
         "than 16000 each way or 16777216 in all"},
    };
    for (const auto& c : cases) {
        Recording r = base;
        BModeSettings settings;
        c.edit(r, settings);
        // A frame of the size the recording says, as a reader would give.
        const std::vector<float> frame =
            r.FrameValues() == base.FrameValues()
                ? echo
                : std::vector<float>(r.FrameValues() <= (1u << 24) ? r.FrameValues() : 0);
        EXPECT_EQ(Failure<std::invalid_argument>([&] { FormBMode(r, frame, settings); }), c.message)
            << c.name;
    }
}
