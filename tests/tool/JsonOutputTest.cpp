/*
 * Each test runs the tool to its end through Ostrel, checks the exit status, hands the run to
 * Parse and compares fields of the document with the simulated board's fixed values. ToolRun
 * merges standard error into the output, so a stray message there breaks the line count or the
 * parse as well.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <string>

#include "ToolRun.h"

// `--json` of list, info and health: one JSON object on one line, with the values the tables
// print, as numbers where they are numbers.
namespace {

// Malformed text makes parse throw, which GoogleTest reports as a failure of the calling test, so
// callers need no check of their own.
nlohmann::json Parse(const ToolRun& run) {
    EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << run.output;
    return nlohmann::json::parse(run.output);
}

TEST(JsonOutputTest, ListNamesEveryBoardAndTheDriver) {
    const ToolRun run = Ostrel("--sim-boards 3 --sim-slot 4 list --json");
    ASSERT_EQ(run.status, 0) << run.output;
    const nlohmann::json json = Parse(run);
    // The document is const, so an index past the end is undefined instead of adding an element;
    // the size is asserted before the loop.
    ASSERT_EQ(json["boards"].size(), 3u);
    for (unsigned i = 0; i < 3; ++i) {
        const nlohmann::json& board = json["boards"][i];
        EXPECT_EQ(board["index"], i);
        EXPECT_EQ(board["vendorId"], 0x1172);
        EXPECT_EQ(board["deviceId"], 0xE005);
        EXPECT_EQ(board["firmwareVersion"], 0xBD612458u);
    }
    EXPECT_EQ(json["boards"][0]["slotId"], 4);
    EXPECT_EQ(json["driverVersion"], "1450 (Simulated PCI bus 1450)");
}

TEST(JsonOutputTest, InfoGivesATxVersionNotReadAsNull) {
    const ToolRun run = Ostrel("--sim-slot 5 info --json");
    ASSERT_EQ(run.status, 0) << run.output;
    const nlohmann::json json = Parse(run);
    EXPECT_EQ(json["board"], 0);
    EXPECT_EQ(json["slotId"], 5);
    EXPECT_EQ(json["firmwareVersion"], 0xBD612458u);
    EXPECT_TRUE(json["txFirmwareVersion"].is_null());
    const double celsius = json["fpgaTemperature"];
    // 38.5 gives 385 on both sides, while 38.54 would give 385.4 against 385.
    EXPECT_DOUBLE_EQ(celsius * 10, std::round(celsius * 10));  // one decimal, as the table
    EXPECT_EQ(json["driverVersion"], "1450 (Simulated PCI bus 1450)");
}

// A rail in fault still prints the whole reading, and the exit code is that of the table.
TEST(JsonOutputTest, HealthGivesEveryRailAndTheRailsInFault) {
    for (const bool fault : {false, true}) {
        const ToolRun run = Ostrel(fault ? "health --json --sim-rail-fault 7" : "health --json");
        EXPECT_EQ(run.status, fault ? 1 : 0) << run.output;
        const nlohmann::json json = Parse(run);
        ASSERT_EQ(json["rails"].size(), 24u);
        const nlohmann::json& rail7 = json["rails"][7];
        EXPECT_EQ(rail7["rail"], 7);
        EXPECT_DOUBLE_EQ(rail7["voltage"], fault ? 0.76 : 0.95);
        EXPECT_DOUBLE_EQ(rail7["current"], 2.102);
        EXPECT_EQ(rail7["statusVout"], fault ? 0x30 : 0);
        EXPECT_EQ(rail7["state"], fault ? "FAULT" : "ok");
        EXPECT_DOUBLE_EQ(json["rails"][0]["voltage"], 12.0);
        EXPECT_DOUBLE_EQ(json["temperature1"], 38.5);
        EXPECT_DOUBLE_EQ(json["temperature2"], 45.2);
        // The braces build the array [7], not the number 7; without a fault an empty array is
        // expected, not null.
        EXPECT_EQ(json["railsInFault"], fault ? nlohmann::json{7} : nlohmann::json::array());
        EXPECT_FALSE(json.contains("time"));
    }
}

}  // namespace
