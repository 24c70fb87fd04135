/*
 * Runs the ostrel tool's `acquire` and `show` commands as a user would and checks exit status,
 * printed text and the files they leave. The picture is read back by raw bytes and the recording
 * through UffReader, so what the tool prints about them is compared with what is in them. The
 * tests of `show` make their own small recording, change one part of it with an HDF5 edit and look
 * at how the tool answers. Files go under gtest's temporary directory with fixed names, and the
 * tests remove those they made at their end.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <string>
#include <utility>

#include "../common/UffEdit.h"
#include "ToolRun.h"
#include "ostrel/scan/Uff.h"

namespace {

// The prefix keeps these files apart from those of other tests in the same temporary directory.
std::string TempPath(const std::string& name) {
    return testing::TempDir() + "acquire_" + name;
}

// Width and height from a PNG's header chunk; 0, 0 for a file that is no PNG.
std::pair<uint32_t, uint32_t> PngSize(const std::string& path) {
    // The 24 bytes are the 8-byte signature, the length and type of the first chunk (4 bytes
    // each), then width and height.
    std::ifstream file(path, std::ios::binary);
    unsigned char head[24] = {};
    file.read(reinterpret_cast<char*>(head), sizeof head);
    static const unsigned char SIGNATURE[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // A file shorter than 24 bytes sets the stream's fail state, so it gives 0, 0 just as a wrong
    // signature does.
    if (!file || !std::equal(SIGNATURE, SIGNATURE + 8, head)) return {0, 0};
    // PNG numbers are big-endian: the bytes 00 00 01 7E give 1 << 8 | 126 = 382. Each shifted byte
    // is widened to uint32_t first, as a top byte of 0x80 or more would not fit an int after a
    // shift by 24.
    const auto word = [&](int at) {
        return uint32_t{head[at]} << 24 | uint32_t{head[at + 1]} << 16 |
               uint32_t{head[at + 2]} << 8 | head[at + 3];
    };
    return {word(16), word(20)};
}

// The string is built from the stream's iterators in binary mode, so NUL bytes inside a picture
// are kept and can be searched for.
std::string FileText(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

// A recording of 8 elements that `show` can image (one plane wave, 200 samples, one frame of
// zeros), then edited.
void WriteEditedRecording(const std::string& path, const std::function<void(hid_t)>& edit) {
    // The fields agree with each other: 8 elements, 8 positions, 8 apodization weights. An edit is
    // then the one thing that can make `show` refuse the file.
    ostrel::scan::Recording r;
    r.samplingFrequency = 32.5e6f;
    r.soundSpeed = 1540;
    r.probe.elements = 8;
    for (uint32_t e = 0; e < 8; ++e) r.elementX.push_back(r.probe.ElementX(e));
    r.waves.resize(1);
    // An infinite source distance is what makes the wave a plane one.
    r.waves[0].distance = INFINITY;
    r.waves[0].apodization.assign(8, 1.0f);
    r.samples = 200;
    {
        // The block ends the writer's life before EditedFile opens the same path, so the edit
        // works on a finished recording.
        ostrel::scan::UffWriter writer(path, r);
        writer.Append(std::vector<float>(r.FrameValues()));
    }
    uff_edit::EditedFile file(path);
    edit(file.id);
}

}  // namespace

// A small acquisition: bring-up, frames through the whole path, the summary line, the recording
// and the picture; then the recording shown as a picture of its own.
TEST(AcquireCommandTest, WritesRecordingAndPicture) {
    const std::string uff = TempPath("echoes.uff"), png = TempPath("bmode.png");
    const ToolRun run = Ostrel("acquire --phantom wires --angles 1 --frames 3 --depth 20 --uff " +
                               uff + " --png " + png);
    ASSERT_EQ(run.status, 0) << run.output;
    // regex_match has to cover the whole output, so any extra line fails the test. The bar may be
    // redrawn any number of times, each time after a carriage return. 3 frames x 128 elements x
    // 1024 samples are 393216 values, which at two bytes each come to 0.79 MB, printed as 0.8.
    const std::regex expected(
        "(\r\\[[#.]{30}\\] [0-3]/3 frames)+\n"
        "3 frames, 0\\.8 MB moved, [0-9]+\\.[0-9]{2} frames/s, 0 overflows\n"
        "Recording: .*echoes\\.uff \\(3 frames\\)\n"
        "B-mode picture: .*bmode\\.png \\(382 x 191 pixels of 0\\.1 mm, figure ([0-9]+) x "
        "([0-9]+)\\)\n");
    // Group 1 is the repeated progress bar; the figure's width and height are groups 2 and 3. The
    // matches point into run.output, which therefore has to outlive them.
    std::smatch figure;
    ASSERT_TRUE(std::regex_match(run.output, figure, expected)) << run.output;
    // The figure: the picture at twice its size within axes, bar and title.
    const auto size = std::make_pair(static_cast<uint32_t>(std::stoul(figure[2])),
                                     static_cast<uint32_t>(std::stoul(figure[3])));
    EXPECT_EQ(PngSize(png), size);
    EXPECT_GT(size.first, 2 * 382u);
    EXPECT_GT(size.second, 2 * 191u);
    // A PNG text chunk holds its keyword, a NUL and the text. The NUL is added as a char because a
    // string made from one literal would end at it. Frames count from 0, so frame 2 is the last of
    // three.
    EXPECT_NE(
        FileText(png).find(std::string("Title") + '\0' + "Plane waves, 1 angle 0 deg, frame 2"),
        std::string::npos);

    const ostrel::scan::UffReader reader(uff);
    EXPECT_EQ(reader.Frames(), 3u);
    EXPECT_EQ(reader.Description().waves.size(), 1u);
    EXPECT_EQ(reader.Description().samples, 1024u);
    EXPECT_EQ(reader.Description().phantom.size(), 6u);  // the wires

    const std::string shown = TempPath("shown.png");
    // Frame 1 is neither the first nor the last, so the title checked below shows that --frame was
    // followed.
    const ToolRun show = Ostrel("show " + uff + " --frame 1 --png " + shown);
    ASSERT_EQ(show.status, 0) << show.output;
    // Takes the first line with its newline. Without any newline, npos + 1 wraps to 0 and the
    // empty string fails the comparison.
    EXPECT_EQ(show.output.substr(0, show.output.find('\n') + 1),
              uff + ": 3 frames of 1 waves, 128 elements x 1024 samples at 32.5 MHz\n");
    EXPECT_NE(show.output.find("B-mode picture of frame 1: " + shown + " (382 x "),
              std::string::npos)
        << show.output;
    EXPECT_EQ(PngSize(shown).first, size.first);
    EXPECT_NE(
        FileText(shown).find(std::string("Title") + '\0' + "Plane waves, 1 angle 0 deg, frame 1"),
        std::string::npos);
    for (const std::string& path : {uff, png, shown}) std::remove(path.c_str());
}

// Options shown with their defaults.
TEST(AcquireCommandTest, HelpShowsTheDefaults) {
    // Each text includes the option's range or choices and its default, spacing included, so a
    // changed default in the tool has to be changed here too.
    const ToolRun run = Ostrel("acquire --help");
    EXPECT_EQ(run.status, 0);
    for (const char* option :
         {"--sequence TEXT:{plane,focused,diverging}=plane", "--angles 1..256=5",
          "--lines 1..1024=64", "--frames 1..100000=4",
          "--phantom TEXT              default, wires, cyst, or a CSV file of x,z,reflectivity "
          "(mm); "
          "default: the simulated board's medium",
          "--f-number FLOAT:FLOAT in [0.5 - 20]=2", "--depth FLOAT:FLOAT in [5 - 200]=42"}) {
        EXPECT_NE(run.output.find(option), std::string::npos) << option << "\n" << run.output;
    }
}

TEST(AcquireCommandTest, RefusesBadInput) {
    const std::string missing = TempPath("missing.uff");
    // Status 2 stands for arguments the command line refuses, 1 for a run that fails on its files.
    // The text need only occur in the output. An option can clash with the default as well:
    // --focus alone is refused because the sequence is then plane.
    const struct {
        std::string arguments;
        int status;
        std::string text;
    } cases[] = {
        {"acquire --sequence spiral", 2, "--sequence: spiral not in {plane,focused,diverging}"},
        {"acquire --frames 0", 2, "--frames"},
        {"acquire --sequence focused --angles 3", 2,
         "ostrel: --angles: does not apply to --sequence focused\n"},
        {"acquire --max-angle 5 --sequence focused", 2, "--max-angle: does not apply"},
        {"acquire --focus 20", 2, "ostrel: --focus: does not apply to --sequence plane\n"},
        {"acquire --sequence diverging --f-number 2", 2, "--f-number: does not apply"},
        {"acquire --source-distance 5", 2, "--source-distance: does not apply"},
        {"acquire --phantom " + TempPath("missing.csv"), 1,
         "ostrel: key 'medium', value '" + TempPath("missing.csv") +
             "': cannot read scatterers from " + TempPath("missing.csv") + "\n"},
        // Output paths are checked before the board is brought up: no frame is taken.
        {"acquire --angles 1 --frames 1 --depth 10 --png /no/such/dir/b.png", 1,
         "ostrel: cannot write /no/such/dir/b.png\n"},
        {"acquire --angles 1 --frames 1 --depth 10 --uff /no/such/dir/r.uff", 1,
         "ostrel: cannot write /no/such/dir/r.uff\n"},
        {"acquire --angles 1 --frames 1 --depth 10 --uff " + testing::TempDir(), 1,
         "ostrel: cannot write " + testing::TempDir() + "\n"},
        {"show " + missing, 1, "ostrel: cannot read " + missing + ": it is no HDF5 file\n"},
    };
    for (const auto& c : cases) {
        const ToolRun run = Ostrel(c.arguments);
        EXPECT_EQ(run.status, c.status) << c.arguments << "\n" << run.output;
        EXPECT_NE(run.output.find(c.text), std::string::npos) << c.arguments << "\n" << run.output;
        // This is the bar of a one-frame run before its first frame, which is why the output path
        // cases ask for --frames 1.
        EXPECT_EQ(run.output.find("0/1 frames"), std::string::npos) << c.arguments << "\n"
                                                                    << run.output;
    }
}

// A phantom of the user's own from a CSV file, imaged by focused lines.
TEST(AcquireCommandTest, FocusedLinesOverACsvPhantom) {
    const std::string csv = TempPath("points.csv");
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the tool reads it. Both points have a z, 10 and 12, less than the --depth of 15.
    std::ofstream(csv) << "x_mm,z_mm,reflectivity\n0,10,1\n5,12,1\n";
    const ToolRun run =
        Ostrel("acquire --sequence focused --lines 16 --focus 10 --frames 1 --depth 15 --phantom " +
               csv + " --png " + TempPath("focused.png"));
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("1 frames, "), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("B-mode picture: "), std::string::npos) << run.output;
    std::remove(csv.c_str());
    std::remove(TempPath("focused.png").c_str());
}

// Recordings from elsewhere that crashed the reader or asked for a picture kilometres deep: each
// refused, naming the field and what it holds.
TEST(AcquireCommandTest, ShowRefusesHostileRecordingsNamingTheField) {
    using namespace uff_edit;
    const std::string uff = TempPath("hostile.uff");
    // Each case pairs an edit with the message expected after the "cannot read" prefix.
    const struct {
        std::function<void(hid_t)> edit;
        std::string message;
    } cases[] = {
        {[](hid_t f) {
             ReplaceStringsAttribute(f, "channel_data", "class",
                                     {"uff.channel_data", "uff.channel_data"}, false);
         },
         "attribute class of channel_data holds 2 strings, not one"},
        {[](hid_t f) {
             // Both datasets lose their elements together, so the refusal is about the count of 0
             // and not about two shapes that disagree.
             ReplaceDataset(f, "channel_data/probe/geometry", {7, 0});
             ReplaceDataset(f, "channel_data/data", {1, 1, 0, 200});
         },
         "channel_data/probe/geometry holds 0 elements, not within 1 to 16384"},
        {[](hid_t f) { ReplaceNumber(f, "channel_data/sampling_frequency", 32.5e3f); },
         "channel_data/sampling_frequency is 32500 Hz, not within 100 kHz to 10 GHz"},
    };
    for (const auto& c : cases) {
        // The recording is written anew for each case, so one edit does not carry over into the
        // next.
        WriteEditedRecording(uff, c.edit);
        const ToolRun run = Ostrel("show " + uff + " --png " + TempPath("hostile.png"));
        EXPECT_EQ(run.status, 1) << run.output;
        // The whole output is compared: the refusal is the one line printed, with no picture
        // reported.
        EXPECT_EQ(run.output, "ostrel: cannot read " + uff + ": " + c.message + "\n");
    }
    // The same recording with an edit that does nothing is accepted, which shows that the refusals
    // above come from the edits.
    WriteEditedRecording(uff, [](hid_t) {});
    const ToolRun shown = Ostrel("show " + uff + " --png " + TempPath("hostile.png"));
    EXPECT_EQ(shown.status, 0) << shown.output;
    std::remove(uff.c_str());
    std::remove(TempPath("hostile.png").c_str());
}
