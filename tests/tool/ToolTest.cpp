#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "ToolRun.h"

// Exactly the information lines: nothing else reaches the console without --log.
TEST(ToolTest, InfoOnTheSimulatedBoard) {
    const ToolRun run = Ostrel("--sim-slot 5 info");
    EXPECT_EQ(run.status, 0);
    const std::regex expected(
        "Board index: +0\n"
        "Slot ID: +5\n"
        "Firmware version: +0xbd612458\n"
        "TX firmware version: +0x00000000\n"
        "FPGA temperature: +-?[0-9]+\\.[0-9] C\n"
        "Driver version: +1450 \\(.*\\)\n");
    EXPECT_TRUE(std::regex_match(run.output, expected)) << run.output;
}

TEST(ToolTest, BringupRunsTheFourSteps) {
    const ToolRun run = Ostrel("bringup");
    EXPECT_EQ(run.status, 0) << run.output;
    const std::regex expected(
        "Step 1 \\(power and clocks\\): done in [0-9]+ ms\n"
        "Step 2 \\(SYSREF\\): done in [0-9]+ ms\n"
        "Step 3 \\(DDR4 and receive path\\): done in [0-9]+ ms\n"
        "Step 4 \\(transmit path\\): done in [0-9]+ ms\n"
        "TX firmware version: 0xa0a0a0a0\n"
        "FPGA temperature: +-?[0-9]+\\.[0-9] C\n");
    EXPECT_TRUE(std::regex_match(run.output, expected)) << run.output;
}

TEST(ToolTest, LogOptionRoutesRecordsToTheConsole) {
    const ToolRun run = Ostrel("--log trace info");
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.output.find("][PCIDevice: 0x1172, 0xe005, 0x0] TRACE: Calling: 'GetID'\n"),
              std::string::npos)
        << run.output;
}

TEST(ToolTest, ErrorsAreReportedWithTheirCause) {
    struct Case {
        std::string arguments;
        int status;
        std::string text;
    } cases[] = {
        {"--board 1 info", 1,
         "ostrel: PCIDeviceException: No matching device was found for search criteria (Vendor ID "
         "0x1172, Device ID 0xe005, Idx 0x1)\n"},
        {"--board x info", 2,
         "ostrel: --board: 'x' is not a number from 0 to 65535\n"
         "Run 'ostrel --help' for the commands and options.\n"},
        {"--log loud info", 2,
         "ostrel: --log: loud not in {debug,error,fatal,info,trace,warning}\n"
         "Run 'ostrel --help' for the commands and options.\n"},
    };
    for (const auto& c : cases) {
        const ToolRun run = Ostrel(c.arguments);
        EXPECT_EQ(run.status, c.status) << c.arguments;
        EXPECT_EQ(run.output, c.text) << c.arguments;
    }
    const ToolRun usage = Ostrel("");
    EXPECT_EQ(usage.status, 2);
    EXPECT_EQ(usage.output.rfind("ostrel: A subcommand is required\n", 0), 0u) << usage.output;
}
