// Recordings written and read back through the library's own writer and reader.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <stdexcept>

#include "../common/Failure.h"
#include "../common/UffEdit.h"
#include "ostrel/scan/Uff.h"

using namespace ostrel::scan;

namespace {

// TempDir() ends in a separator, so "round.uff" becomes the file uff_round.uff inside it. Tests
// that use the same name would overwrite each other's files.
std::string TempPath(const std::string& name) {
    return testing::TempDir() + "uff_" + name;
}

// Two waves of different kinds on a small probe, with a phantom.
Recording SmallRecording() {
    // The sizes are small but all different, 2 waves, 4 elements and 5 samples, so that swapped
    // dimensions cannot pass unseen. Several tests below spell these numbers out in dataset shapes
    // and messages, and must change with them.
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
    // An infinite distance is a legal value and has to survive the round trip, whereas an infinite
    // delay is refused in the cases further down.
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
    // Each point is x, y, z and reflectivity.
    r.phantom = {{1e-3f, 0, 10e-3f, 3}, {-2e-3f, 0, 20e-3f, 0.5f}};
    r.phantomSoundSpeed = 1540;
    return r;
}

// The values count up by one from `base`, so each position in a frame has its own value and a
// misplaced wave, element or sample shows. A frame of SmallRecording() has 2 x 4 x 5 = 40 values;
// with base 1000 it runs from 1000 to 1039, all exact in a float.
std::vector<float> FrameOf(const Recording& r, float base) {
    std::vector<float> frame(r.FrameValues());
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = base + static_cast<float>(i);
    return frame;
}

// SmallRecording() with one frame written at `path`, then edited.
void WriteEdited(const std::string& path, const std::function<void(hid_t)>& edit) {
    {
        // The inner scope ends the writer before the same file is opened again for editing.
        UffWriter writer(path, SmallRecording());
        writer.Append(FrameOf(SmallRecording(), 0));
    }
    uff_edit::EditedFile file(path);
    edit(file.id);
}

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// string, not an error.
std::string FileBytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float INF = std::numeric_limits<float>::infinity();

}  // namespace

TEST(Uff, ReadsBackWhatWasWritten) {
    const std::string path = TempPath("round.uff");
    const Recording written = SmallRecording();
    {
        UffWriter writer(path, written);
        // The reader is a temporary that is gone at the end of the statement, while the writer
        // still has the file open.
        EXPECT_EQ(UffReader(path).Frames(), 0u) << "readable before the first frame";
        for (int f = 0; f < 3; ++f) writer.Append(FrameOf(written, 1000.0f * f));
        // Three values are not the 40 of a frame. The count checked next must still be 3, so a
        // refused frame leaves no trace in it.
        EXPECT_THROW(writer.Append(std::vector<float>(3)), std::invalid_argument);
        EXPECT_EQ(writer.Frames(), 3u);
        EXPECT_EQ(UffReader(path).Frames(), 3u) << "flushed after each frame";
    }
    // This reader opens the file after the writer is gone, so it sees the finished recording, not
    // just the flushed one.
    const UffReader reader(path);
    const Recording& r = reader.Description();
    EXPECT_EQ(reader.Frames(), 3u);
    // The floats are compared exactly, without a tolerance: the file must keep each value bit for
    // bit, not merely close to it.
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
    // ASSERT ends the test here on a wrong count, because the loop below indexes both waves.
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
    // Frames count from 0, so with three frames the index 3 is the first one outside.
    EXPECT_THROW(reader.ReadFrame(3), std::out_of_range);
    std::remove(path.c_str());
}

TEST(Uff, RefusesWhatItCannotWriteOrRead) {
    try {
        UffWriter("/no/such/dir/r.uff", SmallRecording());
        ADD_FAILURE() << "wrote into a missing folder";
    } catch (const std::runtime_error& e) {
        // EXPECT_STREQ compares the text; EXPECT_EQ on two C strings would compare their
        // addresses.
        EXPECT_STREQ(e.what(), "cannot write /no/such/dir/r.uff");
    }
    Recording empty = SmallRecording();
    empty.waves.clear();
    // A description without waves is the caller's mistake and throws invalid_argument, while
    // trouble with the file itself throws runtime_error.
    EXPECT_THROW(UffWriter(TempPath("empty.uff"), empty), std::invalid_argument);

    const std::string text = TempPath("text.uff");
    std::ofstream(text) << "not a recording\n";
    // A file of plain text and a file that does not exist are both reported as "no HDF5 file", so
    // the message alone does not tell them apart.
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

// What a file from elsewhere may hold, each refused with the field and what it holds before
// anything is sized from it: no heap overflow, no wrapped count, no vast allocation.
TEST(Uff, RefusesFieldsOutOfTheFormatNamingThem) {
    using namespace uff_edit;
    const std::string cd = "channel_data/";
    // The geometry is 7 rows of 4 elements, stored row after row, with x in the first row. Index 2
    // is therefore x of element 2, the one that the nan-element message names.
    const std::vector<float> geometry(7 * 4, 0.0f);
    std::vector<float> nanX = geometry;
    nanX[2] = NaN;
    const std::string other = TempPath("hostile-other.uff");
    // Each case makes one edit to a valid recording and gives the message expected after "cannot
    // read PATH: ". The lambdas that capture by reference use `cd`, `nanX` and `other`, which must
    // outlive the loop below.
    const struct {
        const char* name;
        std::function<void(hid_t)> edit;
        std::string message;
    } cases[] = {
        {"class-fixed",
         [](hid_t f) {
             // The last argument selects the string storage: false for fixed length, true for
             // variable length. Both forms must be refused when the attribute holds two strings.
             ReplaceStringsAttribute(f, "channel_data", "class",
                                     {"uff.channel_data", "uff.channel_data"}, false);
         },
         "attribute class of channel_data holds 2 strings, not one"},
        {"class-variable",
         [](hid_t f) {
             ReplaceStringsAttribute(f, "channel_data", "class", {"uff.channel_data", "x"}, true);
         },
         "attribute class of channel_data holds 2 strings, not one"},
        {"class-of-a-wave",
         [](hid_t f) { ReplaceStringsAttribute(f, "channel_data", "class", {"uff.wave"}, false); },
         "channel_data is no uff.channel_data: its class is \"uff.wave\""},
        {"class-number", [](hid_t f) { ReplaceIntegerAttribute(f, "channel_data", "class", 3); },
         "attribute class of channel_data is no string"},
        {"no-elements",
         [&](hid_t f) {
             // The data is reshaped to 0 elements as well, so that it still agrees with the
             // geometry and only the element count is left to complain about.
             ReplaceDataset(f, cd + "probe/geometry", {7, 0});
             ReplaceDataset(f, cd + "data", {1, 2, 0, 5});
         },
         "channel_data/probe/geometry holds 0 elements, not within 1 to 16384"},
        {"vast-geometry",
         [&](hid_t f) {
             // 1ull << 40 is 1099511627776 elements. Seven rows of floats would take 28 TiB, so
             // the refusal has to come from the declared shape, before room is made for the
             // values.
             ReplaceDataset(f, cd + "probe/geometry", {7, 1ull << 40});
         },
         "channel_data/probe/geometry holds 1099511627776 elements, not within 1 to 16384"},
        {"flat-geometry", [&](hid_t f) { ReplaceDataset(f, cd + "probe/geometry", {4}); },
         "channel_data/probe/geometry is 4, not 7 x elements"},
        {"nan-element",
         [&](hid_t f) {
             ReplaceDataset(f, cd + "probe/geometry", {7, 4}, nanX);
         },
         "channel_data/probe/geometry x of element 2 is nan m, not within -1 to 1 m"},
        {"no-samples",
         [&](hid_t f) {
             ReplaceDataset(f, cd + "data", {1, 2, 4, 0});
         },
         "channel_data/data holds 0 samples per wave and element, not within 1 to 1048576"},
        {"vast-samples",
         [&](hid_t f) {
             // 1ull << 33 is 8589934592, whose low 32 bits are all zero. A count cut to 32 bits
             // would read as 0 samples, and the message would show it.
             ReplaceDataset(f, cd + "data", {1, 2, 4, 1ull << 33});
         },
         "channel_data/data holds 8589934592 samples per wave and element, not within 1 to "
         "1048576"},
        {"data-of-text",
         [&](hid_t f) {
             ReplaceDataset(f, cd + "data", {1, 2, 4, 5}, {}, H5T_C_S1);
         },
         "channel_data/data holds no samples: its values are no numbers"},
        {"other-elements",
         [&](hid_t f) {
             // The data has 3 elements per wave while the geometry still has 4, so each is valid
             // alone and only the comparison fails.
             ReplaceDataset(f, cd + "data", {1, 2, 3, 5});
         },
         "channel_data/data is 1 x 2 x 3 x 5, not frames x 2 waves x 4 elements x samples"},
        {"32.5-kHz", [&](hid_t f) { ReplaceNumber(f, cd + "sampling_frequency", 32.5e3f); },
         "channel_data/sampling_frequency is 32500 Hz, not within 100 kHz to 10 GHz"},
        {"speed-array",
         [&](hid_t f) {
             // A single number is stored as 1 x 1; a second dimension of 3 makes it an array, and
             // the reader must not just take the first value.
             ReplaceDataset(f, cd + "sound_speed", {1, 3});
         },
         "channel_data/sound_speed is 1 x 3, not one number"},
        {"speed-of-text",
         [&](hid_t f) {
             ReplaceDataset(f, cd + "sound_speed", {1, 1}, {}, H5T_C_S1);
         },
         "channel_data/sound_speed holds no real numbers"},
        {"wavefront-2",
         [&](hid_t f) { ReplaceNumber(f, cd + "sequence/sequence_0001/wavefront", 2); },
         "channel_data/sequence/sequence_0001/wavefront is 2, not a whole number within 0 to 1"},
        {"active-nan", [&](hid_t f) { ReplaceNumber(f, cd + "N_active_elements", NaN); },
         "channel_data/N_active_elements is nan, not a whole number within 0 to 16384"},
        {"infinite-delay",
         [&](hid_t f) { ReplaceNumber(f, cd + "sequence/sequence_0002/delay", INF); },
         "channel_data/sequence/sequence_0002/delay is inf s, not within -1 to 1 s"},
        {"plane-at-90-deg",
         [&](hid_t f) { ReplaceNumber(f, cd + "sequence/sequence_0001/source/azimuth", 2); },
         "channel_data/sequence/sequence_0001/source/azimuth is 2 rad, not within -pi/2 to pi/2 "
         "rad for a plane wave"},
        {"no-waves",
         [&](hid_t f) {
             // Waves are numbered from 1. With both deleted the sequence group remains but is
             // empty, so the count is refused and not a missing group.
             Delete(f, cd + "sequence/sequence_0001");
             Delete(f, cd + "sequence/sequence_0002");
         },
         "channel_data/sequence holds 0 waves, not within 1 to 16384"},
        {"speed-of-a-vast-type",
         [&](hid_t f) {
             // The predefined type cannot be changed, so a copy is widened to 65536 bytes per
             // value. It is still a floating-point type, and a check of the type's class alone
             // would accept it.
             const hid_t vast = H5Tcopy(H5T_IEEE_F32LE);
             H5Tset_size(vast, 65536);
             ReplaceDataset(f, cd + "sound_speed", {1, 1}, {}, vast);
             // The caller owns the id from H5Tcopy and has to close it, here once the dataset has
             // been made with it.
             H5Tclose(vast);
         },
         "channel_data/sound_speed holds no real numbers"},
        {"speed-in-another-file",
         [&](hid_t f) {
             // The target is a sound speed in a valid recording, so nothing but the link itself
             // can be the reason for the refusal.
             ReplaceByExternalLink(f, cd + "sound_speed", other, "/channel_data/sound_speed");
         },
         "channel_data/sound_speed is a link (to another file), not an object of the file"},
        {"probe-by-soft-link",
         [&](hid_t f) {
             // HDF5 makes no link under a name already in use, so the probe has to go first. The
             // new link leads to a group that exists in the same file and is refused all the same.
             Delete(f, cd + "probe");
             Check(H5Lcreate_soft("/channel_data/sequence", f, (cd + "probe").c_str(), H5P_DEFAULT,
                                  H5P_DEFAULT),
                   "link the probe");
         },
         "channel_data/probe is a link (soft), not an object of the file"},
        {"speed-stored-on-a-device",
         [&](hid_t f) { ReplaceByExternalStorage(f, cd + "sound_speed", "/dev/zero"); },
         "the values of channel_data/sound_speed lie in other files"},
        {"vast-phantom",
         [&](hid_t f) {
             // 1ull << 30 is 1073741824 points, above the limit of 16777216.
             ReplaceDataset(f, cd + "phantom/points", {4, 1ull << 30});
         },
         "channel_data/phantom/points holds 1073741824 points, more than 16777216"},
    };
    // Another recording, which a link or external storage would have the reader read.
    WriteEdited(other, [](hid_t) {});
    // Every case starts from a newly written file of its own, so edits do not add up and the cases
    // can stand in any order.
    for (const auto& c : cases) {
        const std::string path = TempPath(std::string("hostile-") + c.name + ".uff");
        WriteEdited(path, c.edit);
        // Constructing the reader is enough to fail: these fields are checked on opening, before a
        // frame is asked for.
        EXPECT_EQ(Failure<std::runtime_error>([&] { UffReader reader(path); }),
                  "cannot read " + path + ": " + c.message)
            << c.name;
        std::remove(path.c_str());
    }
    // The other recording goes only after the loop, because a case in it links to this file.
    std::remove(other.c_str());
}

// Files as other labs' programs write them open: a variable-length class, numbers in double
// precision, integer samples, elements listed from +x to -x; complex (IQ) samples open with their
// description, and their frames are refused by name.
TEST(Uff, OpensRecordingsAsOtherLabsWriteThem) {
    using namespace uff_edit;
    const std::string path = TempPath("other-lab.uff");
    std::vector<float> geometry(7 * 4, 0.0f);
    // The first four values are the x row: 0.45, 0.15, -0.15 and -0.45 mm, falling where
    // SmallRecording() takes its positions from the probe.
    for (int e = 0; e < 4; ++e) geometry[e] = (1.5f - static_cast<float>(e)) * 0.3e-3f;
    std::vector<float> samples(3 * 2 * 4 * 5);  // three frames
    // The 120 values run from -20 to 99. They are whole and fit 16 bits, so storing them as
    // integers loses nothing, and the negative ones show that the sign is kept.
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i) - 20;
    WriteEdited(path, [&](hid_t f) {
        ReplaceStringsAttribute(f, "channel_data", "class", {"uff.channel_data"}, true);
        ReplaceDataset(f, "channel_data/sound_speed", {1, 1}, {1480}, H5T_IEEE_F64LE);
        ReplaceDataset(f, "channel_data/probe/geometry", {7, 4}, geometry);
        ReplaceDataset(f, "channel_data/data", {3, 2, 4, 5}, samples, H5T_STD_I16LE);
    });
    {
        // The scope closes this reader before the file is written anew below; HDF5 does not create
        // a file over one it still has open.
        const UffReader reader(path);
        EXPECT_EQ(reader.Description().soundSpeed, 1480);
        EXPECT_EQ(reader.Description().elementX,
                  std::vector<float>(geometry.begin(), geometry.begin() + 4));
        EXPECT_EQ(reader.Frames(), 3u);
        // Frame 2 starts at 2 x 40 = 80 and holds the last 40 values, 60 to 99.
        EXPECT_EQ(reader.ReadFrame(2), std::vector<float>(samples.begin() + 80, samples.end()));
    }
    WriteEdited(path, [](hid_t f) {
        // One complex sample is 8 bytes: a 32-bit float "r" at offset 0 and another, "i", at
        // offset 4.
        const hid_t complex = H5Tcreate(H5T_COMPOUND, 8);
        H5Tinsert(complex, "r", 0, H5T_IEEE_F32LE);
        H5Tinsert(complex, "i", 4, H5T_IEEE_F32LE);
        ReplaceDataset(f, "channel_data/data", {2, 2, 4, 5}, {}, complex);
        H5Tclose(complex);
    });
    const UffReader reader(path);
    EXPECT_EQ(reader.Frames(), 2u);
    // Frame 1 lies within the two frames counted above, so the sample type is the reason for the
    // refusal, not the index.
    EXPECT_EQ(Failure<std::runtime_error>([&] { reader.ReadFrame(1); }),
              "cannot read frame 1 of " + path +
                  ": channel_data/data holds complex (IQ) samples; frames are read as real "
                  "samples only");
    std::remove(path.c_str());
}

// A file's bytes read from memory as from the file; two images open at once each keep their
// own; bytes that are no HDF5 file are refused.
TEST(Uff, ReadsARecordingHeldInMemory) {
    const std::string path = TempPath("image.uff"), other = TempPath("image-other.uff");
    WriteEdited(path, [](hid_t) {});
    // The two recordings differ in sound speed, 1540 against 1480, which tells the images apart
    // below.
    WriteEdited(other,
                [](hid_t f) { uff_edit::ReplaceNumber(f, "channel_data/sound_speed", 1480); });
    // Both strings live longer than the readers made from them, so this test does not show whether
    // a reader keeps a copy of the bytes.
    const std::string bytes = FileBytes(path), otherBytes = FileBytes(other);
    // The file's own path as the name: nothing on disk is opened.
    const UffReader image(path, bytes.data(), bytes.size());
    const UffReader otherImage(path, otherBytes.data(), otherBytes.size());
    // The first image is checked only after the second has been opened, so an image that replaced
    // the first would show here.
    EXPECT_EQ(image.Description().soundSpeed, 1540);
    EXPECT_EQ(otherImage.Description().soundSpeed, 1480);
    EXPECT_EQ(image.Description().elementX, SmallRecording().elementX);
    EXPECT_EQ(image.ReadFrame(0), FrameOf(SmallRecording(), 0));
    const std::string text = "not a recording";
    // No file called "notes" is needed: the name serves to say in the message which recording was
    // refused.
    EXPECT_EQ(Failure<std::runtime_error>([&] { UffReader("notes", text.data(), text.size()); }),
              "cannot read notes: it is no HDF5 file");
    std::remove(path.c_str());
    std::remove(other.c_str());
}
