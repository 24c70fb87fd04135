// Recordings written and read back through the library's own writer and reader.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <stdexcept>

#include "ostrel/scan/Uff.h"

using namespace ostrel::scan;

namespace {

std::string TempPath(const std::string& name) {
    return testing::TempDir() + "uff_" + name;
}

// Two waves of different kinds on a small probe, with a phantom.
Recording SmallRecording() {
    Recording r;
    r.samplingFrequency = 32.5e6f;
    r.initialTime = -2e-7f;
    r.soundSpeed = 1540;
    r.prf = 10000;
    r.activeElements = 32;
    r.probe.elements = 4;
    for (uint32_t e = 0; e < 4; ++e) r.elementX.push_back(r.probe.ElementX(e));
    r.centreFrequency = 5.078125e6f;
    r.fractionalBandwidth = 0.7f;
    r.waveform = {1, 1, 1, -1, -1, -1};
    RecordedWave plane;
    plane.distance = std::numeric_limits<float>::infinity();
    plane.azimuth = 0.1f;
    plane.delay = -1.5e-6f;
    plane.apodization = {1, 1, 1, 1};
    RecordedWave focused;
    focused.wavefront = 1;
    focused.distance = 20e-3f;
    focused.azimuth = -0.05f;
    focused.delay = 3e-6f;
    focused.apodization = {0, 1, 1, 0};
    r.waves = {plane, focused};
    r.samples = 5;
    r.phantom = {{1e-3f, 0, 10e-3f, 3}, {-2e-3f, 0, 20e-3f, 0.5f}};
    r.phantomSoundSpeed = 1540;
    return r;
}

std::vector<float> FrameOf(const Recording& r, float base) {
    std::vector<float> frame(r.FrameValues());
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = base + static_cast<float>(i);
    return frame;
}

}  // namespace

TEST(Uff, ReadsBackWhatWasWritten) {
    const std::string path = TempPath("round.uff");
    const Recording written = SmallRecording();
    {
        UffWriter writer(path, written);
        EXPECT_EQ(UffReader(path).Frames(), 0u) << "readable before the first frame";
        for (int f = 0; f < 3; ++f) writer.Append(FrameOf(written, 1000.0f * f));
        EXPECT_THROW(writer.Append(std::vector<float>(3)), std::invalid_argument);
        EXPECT_EQ(writer.Frames(), 3u);
        EXPECT_EQ(UffReader(path).Frames(), 3u) << "flushed after each frame";
    }
    const UffReader reader(path);
    const Recording& r = reader.Description();
    EXPECT_EQ(reader.Frames(), 3u);
    EXPECT_EQ(r.samplingFrequency, written.samplingFrequency);
    EXPECT_EQ(r.initialTime, written.initialTime);
    EXPECT_EQ(r.soundSpeed, written.soundSpeed);
    EXPECT_EQ(r.prf, written.prf);
    EXPECT_EQ(r.activeElements, 32u);
    EXPECT_EQ(r.probe.elements, 4u);
    EXPECT_EQ(r.probe.pitch, written.probe.pitch);
    EXPECT_EQ(r.elementX, written.elementX);
    EXPECT_EQ(r.centreFrequency, written.centreFrequency);
    EXPECT_EQ(r.samples, 5u);
    ASSERT_EQ(r.waves.size(), 2u);
    for (size_t w = 0; w < 2; ++w) {
        EXPECT_EQ(r.waves[w].wavefront, written.waves[w].wavefront);
        EXPECT_EQ(r.waves[w].distance, written.waves[w].distance);
        EXPECT_EQ(r.waves[w].azimuth, written.waves[w].azimuth);
        EXPECT_EQ(r.waves[w].delay, written.waves[w].delay);
        EXPECT_EQ(r.waves[w].apodization, written.waves[w].apodization);
    }
    EXPECT_EQ(r.phantom, written.phantom);
    for (int f = 0; f < 3; ++f) EXPECT_EQ(reader.ReadFrame(f), FrameOf(written, 1000.0f * f));
    EXPECT_THROW(reader.ReadFrame(3), std::out_of_range);
    std::remove(path.c_str());
}

TEST(Uff, RefusesWhatItCannotWriteOrRead) {
    try {
        UffWriter("/no/such/dir/r.uff", SmallRecording());
        ADD_FAILURE() << "wrote into a missing folder";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "cannot write /no/such/dir/r.uff");
    }
    Recording empty = SmallRecording();
    empty.waves.clear();
    EXPECT_THROW(UffWriter(TempPath("empty.uff"), empty), std::invalid_argument);

    const std::string text = TempPath("text.uff");
    std::ofstream(text) << "not a recording\n";
    const struct {
        std::string path, message;
    } cases[] = {{text, "cannot read " + text + ": it is no HDF5 file"},
                 {TempPath("missing.uff"),
                  "cannot read " + TempPath("missing.uff") + ": it is no HDF5 file"}};
    for (const auto& c : cases) {
        try {
            UffReader reader(c.path);
            ADD_FAILURE() << "read " << c.path;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), c.message);
        }
    }
    std::remove(text.c_str());
}
