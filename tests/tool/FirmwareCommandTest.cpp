#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "ToolProcess.h"
#include "ToolRun.h"
#include "firmware/EpcqRegisters.h"
#include "sim/board/Board.h"
#include "sim/bus/SimBus.h"

namespace {

const char* STAGES[] = {"Reading firmware file",          "Processing firmware file",
                        "Erasing flash application page", "Writing new bitstream to flash",
                        "Verifing new firmware",          "Firmware update successful"};

class FirmwareCommandTest : public ::testing::Test {
public:
    static char Byte(size_t i) { return static_cast<char>(i * 37 + 11); }

protected:
    FirmwareCommandTest() {
        std::string pattern = (std::filesystem::temp_directory_path() / "image-XXXXXX").string();
        dir = mkdtemp(pattern.data());
    }
    ~FirmwareCommandTest() override { std::filesystem::remove_all(dir); }

    std::string File(const std::string& name, size_t bytes) const {
        const std::string file = (dir / name).string();
        std::ofstream out(file, std::ios::binary);
        for (size_t i = 0; i < bytes; ++i) out.put(Byte(i));
        return file;
    }

    // The tool's flash is kept in a file of the test's (the simulated board's epcq_file), which a
    // board of the test's own reads before and after the tool ran.
    std::string FlashSetting() const { return "OSTREL_SIM=epcq_file=" + Flash(); }
    std::string Flash() const { return (dir / "flash.epcq").string(); }
    sim::Board& FlashBoard() const {
        sim::Bus::Instance().Configure(1);
        sim::Board& board = sim::Bus::Instance().GetBoard(0);
        board.KeepEpcqFlashIn(Flash());
        return board;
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

constexpr uint64_t APPLICATION = 0x1000000;  // flash byte address of the application area
constexpr uint64_t SECTOR = 0x10000;

// What the application area holds after `bytes` of File(): the bytes after the 32-byte header,
// bit-reversed and packed little-endian, into bytes / 4 words.
std::vector<uint32_t> ImageWords(size_t bytes) {
    std::vector<uint32_t> words(bytes / 4, 0);
    for (size_t i = 32; i < bytes; ++i) {
        uint8_t byte = static_cast<uint8_t>(FirmwareCommandTest::Byte(i)), reversed = 0;
        for (int bit = 0; bit < 8; ++bit) reversed |= ((byte >> bit) & 1) << (7 - bit);
        words[(i - 32) / 4] |= uint32_t{reversed} << (8 * ((i - 32) % 4));
    }
    return words;
}

// Words a programmer left in the flash, at the factory image and at both ends of the application
// area, to see what an update touched.
const std::vector<uint32_t> MARKS = {0x12345678, 0x9ABCDEF0};
constexpr uint64_t MARKED[] = {0, APPLICATION, 2 * APPLICATION - SECTOR};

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

// Ctrl-C or SIGTERM in any stage of the update is answered and the update goes on to its end:
// the whole image is in the flash and the flash is fully write-protected again. The answer names
// the stage the signal came in and how long the update still runs.
struct SignalCase {
    const char* stage;
    int signal;
    const char* name;
};

// Named in the test list by what it does, not by the bytes of its pointers.
void PrintTo(const SignalCase& c, std::ostream* os) {
    *os << c.name << " while " << c.stage;
}

class FirmwareSignalTest : public FirmwareCommandTest,
                           public ::testing::WithParamInterface<SignalCase> {};

TEST_P(FirmwareSignalTest, LeavesTheUpdateFinished) {
    const SignalCase& c = GetParam();
    const size_t bytes = 32 + 4 * 65536;  // long enough to write and verify for a second or more
    ToolProcess tool({"update-firmware", File("image.rpd", bytes)}, {FlashSetting()});
    ASSERT_TRUE(tool.WaitFor(std::string("% ") + c.stage)) << tool.Output();
    tool.Signal(c.signal);
    EXPECT_EQ(tool.Finish(), 0) << tool.Output();
    const std::string notice = std::string("\nostrel: ") + c.name +
                               ": the firmware update goes on, about [0-9]+ s more \\(" + c.stage +
                               ", [0-9.]+%\\)\\. Stopped now it would leave the flash half "
                               "written; a second Ctrl-C or SIGTERM stops it all the same\\.\n";
    EXPECT_TRUE(std::regex_search(tool.Output(), std::regex(notice))) << tool.Output();
    EXPECT_NE(tool.Output().find("100.0% Firmware update successful    \nThe new image takes "
                                 "effect at the next configuration of the FPGA.\n"),
              std::string::npos)
        << tool.Output();
    sim::Board& flash = FlashBoard();
    EXPECT_EQ(flash.EpcqProtection(), kaldo::epcq::PROTECT_ALL);
    EXPECT_EQ(flash.EpcqFlashWords(APPLICATION, bytes / 4), ImageWords(bytes));
}

INSTANTIATE_TEST_SUITE_P(
    Stages, FirmwareSignalTest,
    ::testing::Values(SignalCase{"Erasing flash application page", SIGINT, "SIGINT"},
                      SignalCase{"Writing new bitstream to flash", SIGTERM, "SIGTERM"},
                      SignalCase{"Verifing new firmware", SIGINT, "SIGINT"}));

// A second signal after the answer stops the update at once and says what the flash holds: here
// the application area partly erased and open to writing, the factory image as it was.
TEST_F(FirmwareCommandTest, SecondSignalStopsTheUpdateWhereItIs) {
    {
        sim::Board& flash = FlashBoard();
        for (uint64_t address : MARKED) flash.LoadEpcqFlash(address, MARKS);
    }
    ToolProcess tool({"update-firmware", File("image.rpd", 32 + 4 * 1024)}, {FlashSetting()});
    ASSERT_TRUE(tool.WaitFor("[1-9][0-9]\\.[0-9]% Erasing flash application page"))
        << tool.Output();
    tool.Signal(SIGINT);
    ASSERT_TRUE(tool.WaitFor("the firmware update goes on")) << tool.Output();
    tool.Signal(SIGINT);
    EXPECT_EQ(tool.Finish(), 130) << tool.Output();
    EXPECT_TRUE(std::regex_search(
        tool.Output(),
        std::regex("\nostrel: SIGINT: firmware update stopped \\(Erasing flash application page, "
                   "[0-9.]+%\\)\\. The board is left as the update left it: the application area "
                   "is partly erased and open to writing; the factory image is untouched\\. Run "
                   "the update again to its end\\.\n$")))
        << tool.Output();
    sim::Board& flash = FlashBoard();
    EXPECT_EQ(flash.EpcqProtection(), kaldo::epcq::PROTECT_FACTORY_IMAGE);
    EXPECT_EQ(flash.EpcqFlashWords(0, 2), MARKS);
    EXPECT_EQ(flash.EpcqFlashWords(APPLICATION, 2), std::vector<uint32_t>(2, 0xFFFFFFFF));
    EXPECT_EQ(flash.EpcqFlashWords(2 * APPLICATION - SECTOR, 2), MARKS) << "not erased yet";
}

// A file too short for its header, or larger than the application area, is refused before the
// flash is touched: what was in it stays, fully protected.
TEST_F(FirmwareCommandTest, ImagesTheFlashCannotHoldAreRefusedBeforeAnyErase) {
    const std::string large = File("large.rpd", 0);
    std::filesystem::resize_file(large, 0x1000000 + 4);  // one word past the area; sparse
    const struct {
        std::string file;
        std::string message;
    } cases[] = {
        {File("short.rpd", 31), "is shorter than its 32-byte header"},
        {large, "is larger than the flash application area"},
    };
    for (const auto& c : cases) {
        {
            sim::Board& flash = FlashBoard();
            for (uint64_t address : MARKED) flash.LoadEpcqFlash(address, MARKS);
        }
        const ToolRun run = Ostrel("update-firmware " + c.file, FlashSetting());
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_NE(run.output.find("ostrel: Firmware file '" + c.file + "' " + c.message + "\n"),
                  std::string::npos)
            << run.output;
        sim::Board& flash = FlashBoard();
        for (uint64_t address : MARKED) EXPECT_EQ(flash.EpcqFlashWords(address, 2), MARKS);
        EXPECT_EQ(flash.EpcqProtection(), kaldo::epcq::PROTECT_ALL);
    }
}
