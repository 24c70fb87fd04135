#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "ToolRun.h"

namespace {

const char* STAGES[] = {"Reading firmware file",          "Processing firmware file",
                        "Erasing flash application page", "Writing new bitstream to flash",
                        "Verifing new firmware",          "Firmware update successful"};

class FirmwareCommandTest : public ::testing::Test {
protected:
    FirmwareCommandTest() {
        std::string pattern = (std::filesystem::temp_directory_path() / "image-XXXXXX").string();
        dir = mkdtemp(pattern.data());
    }
    ~FirmwareCommandTest() override { std::filesystem::remove_all(dir); }

    std::string File(const std::string& name, size_t bytes) const {
        const std::string file = (dir / name).string();
        std::ofstream out(file, std::ios::binary);
        for (size_t i = 0; i < bytes; ++i) out.put(static_cast<char>(i * 37 + 11));
        return file;
    }

    std::filesystem::path dir;
};

struct Frame {
    int stage;
    double percent;
};

// The frames of the progress bar: each redraw starts with a carriage return; the library's "."
// for a poll of a protection change may follow a frame.
std::vector<Frame> Frames(const std::string& output, std::string& rest) {
    static const std::regex frame("\\[([#-]{40})\\] +([0-9]+\\.[0-9])% ([A-Za-z ]+?) *\\.*");
    std::vector<Frame> frames;
    size_t at = 0;
    while (at < output.size() && output[at] == '\r') {
        const size_t end = output.find_first_of("\r\n", at + 1);
        const std::string text = output.substr(at + 1, end - at - 1);
        std::smatch match;
        if (!std::regex_match(text, match, frame)) {
            ADD_FAILURE() << "not a frame: '" << text << "'";
            break;
        }
        const auto stage = std::find(std::begin(STAGES), std::end(STAGES), match[3].str());
        EXPECT_NE(stage, std::end(STAGES)) << text;
        frames.push_back({static_cast<int>(stage - std::begin(STAGES)), std::stod(match[2])});
        at = end;
    }
    rest = output.substr(std::min(at, output.size()));
    return frames;
}

}  // namespace

// A second thread redraws the bar while the update runs: the erase (256 sectors, polled every
// 50 ms) is seen moving, the stages come in order, and the last frame is the full bar.
TEST_F(FirmwareCommandTest, UpdateShowsLiveProgress) {
    const ToolRun run = Ostrel("update-firmware " + File("image.rpd", 32 + 4 * 2048));
    ASSERT_EQ(run.status, 0) << run.output;
    std::string rest;
    const std::vector<Frame> frames = Frames(run.output, rest);
    EXPECT_EQ(rest, "\nThe new image takes effect at the next configuration of the FPGA.\n");
    ASSERT_FALSE(frames.empty());
    int stage = 0;
    size_t erasing = 0;
    for (const Frame& f : frames) {
        EXPECT_GE(f.stage, stage) << "stages go forward";
        stage = f.stage;
        erasing += f.stage == 2 && f.percent > 0.0 && f.percent < 100.0;
    }
    EXPECT_GE(erasing, 10u) << run.output;
    EXPECT_EQ(frames.back().stage, 5);
    EXPECT_EQ(frames.back().percent, 100.0);
}

TEST_F(FirmwareCommandTest, FailuresEndTheBarAndExitWithTheirCause) {
    const std::string missing = (dir / "missing.rpd").string();
    const std::string shortFile = File("short.rpd", 31);
    struct Case {
        std::string arguments;
        int status;
        std::string end;  // after the last redraw of the bar
    } cases[] = {
        {"update-firmware " + missing, 1,
         "[----------------------------------------]   0.0% Reading firmware file         \n"
         "ostrel: Cannot open firmware file '" +
             missing + "'\n"},
        {"update-firmware " + shortFile, 1,
         "[----------------------------------------]   0.0% Reading firmware file         \n"
         "ostrel: Firmware file '" +
             shortFile + "' is shorter than its 32-byte header\n"},
        {"update-firmware", 2,
         "ostrel: FILE is required\nRun 'ostrel update-firmware --help' for what the command "
         "accepts.\n"},
    };
    for (const auto& c : cases) {
        const ToolRun run = Ostrel(c.arguments);
        EXPECT_EQ(run.status, c.status) << c.arguments;
        EXPECT_EQ(run.output.substr(run.output.rfind('\r') + 1), c.end) << c.arguments;
    }
}
