#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <regex>
#include <string>
#include <utility>

#include "ToolRun.h"

namespace {

std::string TempPath(const std::string& name) {
    return testing::TempDir() + "acquire_" + name;
}

// Width and height from a PNG's header chunk; 0, 0 for a file that is no PNG.
std::pair<uint32_t, uint32_t> PngSize(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    unsigned char head[24] = {};
    file.read(reinterpret_cast<char*>(head), sizeof head);
    static const unsigned char SIGNATURE[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (!file || !std::equal(SIGNATURE, SIGNATURE + 8, head)) return {0, 0};
    const auto word = [&](int at) {
        return uint32_t{head[at]} << 24 | uint32_t{head[at + 1]} << 16 |
               uint32_t{head[at + 2]} << 8 | head[at + 3];
    };
    return {word(16), word(20)};
}

}  // namespace

// A small acquisition: bring-up, frames through the whole path, the summary line, the raw echo
// file with its JSON header line and the PNG.
TEST(AcquireCommandTest, WritesEchoDataAndPicture) {
    const std::string rf = TempPath("echoes.rf"), png = TempPath("bmode.png");
    const ToolRun run = Ostrel("acquire --phantom wires --angles 1 --frames 3 --depth 20 --rf " +
                               rf + " --png " + png);
    ASSERT_EQ(run.status, 0) << run.output;
    const std::regex expected(
        "(\r\\[[#.]{30}\\] [0-3]/3 frames)+\n"
        "3 frames, 0\\.8 MB moved, [0-9]+\\.[0-9]{2} frames/s, 0 overflows\n"
        "B-mode picture: .*bmode\\.png \\(382 x 190 pixels of 0\\.1 mm\\)\n");
    EXPECT_TRUE(std::regex_match(run.output, expected)) << run.output;

    std::ifstream file(rf, std::ios::binary);
    std::string header;
    std::getline(file, header);
    EXPECT_NE(header.find(R"("shape":[3,4,1024,32])"), std::string::npos) << header;
    EXPECT_NE(header.find(R"("type":"int16")"), std::string::npos) << header;
    EXPECT_NE(header.find(R"("sampleRate":32500000.0)"), std::string::npos) << header;
    const auto dataStart = file.tellg();
    file.seekg(0, std::ios::end);
    EXPECT_EQ(static_cast<long>(file.tellg() - dataStart), 3L * 4 * 1024 * 64);

    EXPECT_EQ(PngSize(png), std::make_pair(382u, 190u));
    std::remove(rf.c_str());
    std::remove(png.c_str());
}

TEST(AcquireCommandTest, RefusesBadInput) {
    const struct {
        std::string arguments;
        int status;
        std::string text;
    } cases[] = {
        {"acquire --sequence spiral", 2, "--sequence: spiral not in {plane,focused}"},
        {"acquire --frames 0", 2, "--frames"},
        {"acquire --phantom " + TempPath("missing.csv"), 1,
         "ostrel: key 'medium', value '" + TempPath("missing.csv") +
             "': cannot read scatterers from " + TempPath("missing.csv") + "\n"},
        {"acquire --angles 1 --frames 1 --depth 10 --png /no/such/dir/b.png", 1,
         "ostrel: cannot write /no/such/dir/b.png\n"},
    };
    for (const auto& c : cases) {
        const ToolRun run = Ostrel(c.arguments);
        EXPECT_EQ(run.status, c.status) << c.arguments << "\n" << run.output;
        EXPECT_NE(run.output.find(c.text), std::string::npos) << c.arguments << "\n" << run.output;
    }
}

// A phantom of the user's own from a CSV file, imaged by focused lines.
TEST(AcquireCommandTest, FocusedLinesOverACsvPhantom) {
    const std::string csv = TempPath("points.csv");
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
