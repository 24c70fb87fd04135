/*
 * Runs the tool's `health` command on the simulated board, once as a table and repeatedly with
 * --watch, and checks its text and exit status. A single reading is compared in full with Table(),
 * where the row of rail 7 is left to the caller because that is the rail the tests put in fault.
 * Watch output is split by Lines() and checked line by line, against a pattern where the time
 * varies. The status is 0 with the rails in range, 1 with a rail in fault and 2 for wrong usage.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "ToolRun.h"

namespace {

// The board's rails as the simulated power sequencer measures them at their nominal voltage and
// usual load: the voltage in VOUT_MODE steps of 2^-12 V (2^-11 V for the 12 V rail 0), the
// current in LINEAR11.
std::string Table(const std::string& rail7) {
    // rail7 has to be a whole row with its newline. Currents show the rounding of LINEAR11, whose
    // mantissa is 11 bits with sign: 3.2 A becomes 819 / 256 = 3.199 A, and 3.8 A becomes 973 /
    // 256 = 3.801 A.
    return "Rail  Voltage    Current    VOUT  IOUT  State\n"
           "   0   12.000 V    3.199 A  0x00  0x00  ok\n"
           "   1    5.000 V    1.100 A  0x00  0x00  ok\n"
           "   2    3.300 V    2.398 A  0x00  0x00  ok\n"
           "   3    2.500 V    0.600 A  0x00  0x00  ok\n"
           "   4    1.800 V    1.500 A  0x00  0x00  ok\n"
           "   5    1.200 V    3.801 A  0x00  0x00  ok\n"
           "   6    0.900 V    9.500 A  0x00  0x00  ok\n" +
           rail7 +
           "   8    1.030 V    1.199 A  0x00  0x00  ok\n"
           "   9    1.800 V    0.800 A  0x00  0x00  ok\n"
           "  10    2.500 V    0.400 A  0x00  0x00  ok\n"
           "  11    0.600 V    0.300 A  0x00  0x00  ok\n"
           "  12    1.200 V    0.700 A  0x00  0x00  ok\n"
           "  13    1.800 V    0.500 A  0x00  0x00  ok\n"
           "  14    1.800 V    0.500 A  0x00  0x00  ok\n"
           "  15    3.300 V    0.900 A  0x00  0x00  ok\n"
           "  16    5.000 V    0.600 A  0x00  0x00  ok\n"
           "  17    3.300 V    0.300 A  0x00  0x00  ok\n"
           "  18    1.100 V    0.400 A  0x00  0x00  ok\n"
           "  19    1.500 V    0.200 A  0x00  0x00  ok\n"
           "  20    2.500 V    0.300 A  0x00  0x00  ok\n"
           "  21    3.300 V    0.500 A  0x00  0x00  ok\n"
           "  22    5.000 V    0.800 A  0x00  0x00  ok\n"
           "  23    1.800 V    0.200 A  0x00  0x00  ok\n"
           "Temperature 1: 38.5 C\n"
           "Temperature 2: 45.2 C\n";
}

TEST(HealthCommandTest, EveryRailInRange) {
    const ToolRun run = Ostrel("health");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, Table("   7    0.950 V    2.102 A  0x00  0x00  ok\n"));
}

// A failed regulator: the rail at 80 % of its 0.95 V, under-voltage fault and warning latched.
TEST(HealthCommandTest, RailInFaultFailsTheCommand) {
    // 0.8 x 0.95 V = 0.760 V. The VOUT status 0x30 is the under-voltage warning bit 0x20 with the
    // fault bit 0x10; the current and the other rows stay as they were.
    const ToolRun run = Ostrel("health --sim-rail-fault 7");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output,
              Table("   7    0.760 V    2.102 A  0x30  0x00  FAULT\n") + "Rails in fault: 7\n");
}

// One line per reading: the time, the state, both temperatures, every rail's voltage.
const std::string LINE =
    "[0-9]{2}:[0-9]{2}:[0-9]{2}  ok  38\\.5 C  45\\.2 C  12\\.000 5\\.000 3\\.300( [0-9.]+){20} "
    "1\\.800 V";

// getline drops the newline and gives no empty entry after the last one, so the size is the number
// of lines printed.
std::vector<std::string> Lines(const std::string& output) {
    std::vector<std::string> lines;
    std::istringstream stream(output);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

TEST(HealthCommandTest, WatchPrintsOneLinePerReading) {
    // 0.1 s is the shortest interval the command accepts, which keeps the test quick.
    const ToolRun run = Ostrel("health --watch 0.1 --count 3");
    EXPECT_EQ(run.status, 0) << run.output;
    const std::vector<std::string> lines = Lines(run.output);
    ASSERT_EQ(lines.size(), 3u) << run.output;
    // LINE spells out the first three rails and the last and counts twenty between them, 24 in
    // all, so a line that lacks a rail does not match.
    for (const std::string& line : lines)
        EXPECT_TRUE(std::regex_match(line, std::regex(LINE))) << line;
}

// A fault seen in any reading fails the command; the line names the rails in fault.
TEST(HealthCommandTest, WatchNamesTheRailsInFault) {
    const ToolRun run = Ostrel("health --watch 0.1 --count 2 --sim-rail-fault 7");
    EXPECT_EQ(run.status, 1);
    for (const std::string& line : Lines(run.output)) {
        EXPECT_NE(line.find("  FAULT 7  38.5 C  45.2 C  "), std::string::npos) << line;
        // Rails 6, 7 and 8 in a row: the low voltage has to stand in its own rail's place.
        EXPECT_NE(line.find(" 0.900 0.760 1.030 "), std::string::npos) << line;
    }
}

TEST(HealthCommandTest, WatchWithJsonPrintsOneObjectPerLine) {
    const ToolRun run = Ostrel("health --watch 0.1 --count 2 --json");
    EXPECT_EQ(run.status, 0);
    const std::vector<std::string> lines = Lines(run.output);
    ASSERT_EQ(lines.size(), 2u) << run.output;
    for (const std::string& line : lines) {
        // Each line is parsed by itself; text that is not complete JSON throws and fails the test.
        const nlohmann::json json = nlohmann::json::parse(line);
        // The match covers the whole string, so the time ends after hh:mm:ss with no fraction or
        // zone.
        EXPECT_TRUE(std::regex_match(std::string(json["time"]),
                                     std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8}")));
        EXPECT_EQ(json["rails"].size(), 24u);
    }
}

// Ctrl-C ends the watch after the reading in progress: the board is closed as usual and the
// command succeeds.
TEST(HealthCommandTest, InterruptEndsTheWatchCleanly) {
    // No --count is given, so the signal has to end the watch. timeout sends SIGINT after 4 s, and
    // --preserve-status passes on the tool's own status where timeout would otherwise return 124.
    const ToolRun run = Ostrel("health --watch 0.2", "timeout --preserve-status -s INT 4");
    EXPECT_EQ(run.status, 0) << run.output;
    const std::vector<std::string> lines = Lines(run.output);
    // About 4 / 0.2 = 20 readings fit in the time, but one is enough, so a slow machine still
    // passes.
    EXPECT_GE(lines.size(), 1u) << run.output;
    for (const std::string& line : lines)
        EXPECT_TRUE(std::regex_match(line, std::regex(LINE))) << line;
}

TEST(HealthCommandTest, UsageErrors) {
    const std::string help = "Run 'ostrel health --help' for what the command accepts.\n";
    // The values lie just outside the ranges: rails count from 0, so 24 is one too many, and 3601
    // is one past the longest interval. '2s' shows that a number with a unit after it is refused
    // whole.
    const struct {
        const char* arguments;
        std::string output;
    } cases[] = {
        {"health --sim-rail-fault 24",
         "ostrel: --sim-rail-fault: '24' is not a number from 0 to 23\n"},
        {"health --watch 0", "ostrel: --watch: '0' is not a number from 0.1 to 3600\n"},
        {"health --watch 2s", "ostrel: --watch: '2s' is not a number from 0.1 to 3600\n"},
        {"health --watch 3601", "ostrel: --watch: '3601' is not a number from 0.1 to 3600\n"},
        {"health --count 2", "ostrel: --count requires --watch\n"},
    };
    for (const auto& c : cases) {
        const ToolRun run = Ostrel(c.arguments);
        EXPECT_EQ(run.status, 2) << c.arguments;
        // The output has to be the message and the help hint alone, so no reading was printed
        // before the refusal.
        EXPECT_EQ(run.output, c.output + help) << c.arguments;
    }
}

}  // namespace
