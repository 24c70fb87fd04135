#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "ToolRun.h"

namespace {

// An expected output: literal text, with placeholders for what varies from run to run.
//   {T} a temperature such as 38.5 or -2.0     {N} a whole number
//   {w} anything within one line               {*} anything, across lines
std::regex Expected(const std::string& text) {
    static const std::string special = R"(\^$.|?*+()[]{}-/)";
    std::string pattern;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, 3, "{T}") == 0) {
            pattern += R"(-?[0-9]+\.[0-9])";
        } else if (text.compare(i, 3, "{N}") == 0) {
            pattern += "[0-9]+";
        } else if (text.compare(i, 3, "{w}") == 0) {
            pattern += "[^\n]*";
        } else if (text.compare(i, 3, "{*}") == 0) {
            pattern += R"([\s\S]*)";
        } else {
            if (special.find(text[i]) != std::string::npos) pattern += '\\';
            pattern += text[i];
            continue;
        }
        i += 2;
    }
    return std::regex(pattern);
}

const std::string RUN_HELP = "Run 'ostrel --help' for the commands and options.\n";
std::string RunHelp(const std::string& command) {
    return "Run 'ostrel " + command + " --help' for what the command accepts.\n";
}
const std::string COMMANDS =
    "acquire, bringup, health, hv, info, list, show, sim-config, update-firmware, "
    "update-tx-firmware, view";

struct Case {
    std::string arguments;
    int status;
    std::string output;  // standard output and standard error, as Expected reads it
};

// Exit codes: 0 success, 1 the command failed, 2 the command line is wrong. Nothing but the lines
// shown reaches the console without --log.
const Case CASES[] = {
    // A new simulated board: never brought up, so its TX firmware was never read.
    {"--sim-slot 5 info", 0,
     "Board index:         0\n"
     "Slot ID:             5\n"
     "Firmware version:    0xbd612458\n"
     "TX firmware version: not read: the simulated board was just started (every run of ostrel "
     "starts a new one; 'ostrel bringup' brings it up and prints the version)\n"
     "FPGA temperature:    {T} C\n"
     "Driver version:      1450 (Simulated PCI bus 1450)\n"},
    {"bringup", 0,
     "Step 1 (power and clocks): done in {N} ms\n"
     "Step 2 (SYSREF): done in {N} ms\n"
     "Step 3 (DDR4 and receive path): done in {N} ms\n"
     "Step 4 (transmit path): done in {N} ms\n"
     "TX firmware version: 0xa0a0a0a0\n"
     "FPGA temperature:    {T} C\n"},
    // A leading zero is no octal prefix: board 010 is board ten. Hexadecimal is written as the
    // driver's messages print indexes.
    {"--sim-boards 11 --board 010 info", 0, "Board index:         10\n{*}"},
    {"--sim-boards 11 --board 0xA info", 0, "Board index:         10\n{*}"},
    {"--sim-boards 2 --board 0x1 info", 0, "Board index:         1\n{*}"},
    {"--sim-boards 3 --sim-slot 4 list", 0,
     "Index  Slot ID  Vendor ID  Device ID  Firmware version\n"
     "0      4        0x1172     0xe005     0xbd612458\n"
     "1      {N}        0x1172     0xe005     0xbd612458\n"
     "2      {N}        0x1172     0xe005     0xbd612458\n"
     "Driver version: 1450 (Simulated PCI bus 1450)\n"},
    {"--version", 0,
     "ostrel 1.0, libOstrel 1.0\n"
     "PCI platform library libOstrelSim.so.1, driver version 1450 (Simulated PCI bus 1450)\n"},
    {"--log TRACE info", 0, "{*}][PCIDevice: 0x1172, 0xe005, 0x0] TRACE: Calling: 'GetID'\n{*}"},
    {"--log debug info", 0,
     "{*}][PCIDevice: 0x1172, 0xe005, 0x0] DEBUG: A handle to device properly initialized.\n{*}"},
    {"--help", 0,
     "ostrel: the module driver's command-line tool, on the simulated board\n"
     "Usage: ostrel [OPTIONS] SUBCOMMAND\n{*}"
     "Subcommands:\n{*}  list {w}\n{*}"
     "Exit codes: 0 success, 1 the command failed, 2 the command line is wrong.\n"
     "'ostrel COMMAND --help' describes a command.\n"},
    {"list --help", 0,
     "every board on the PCI bus: index, slot ID, PCI IDs, firmware version\n"
     "Usage: ostrel list {w}\n{*}"},
    {"--board 1 info", 1,
     "ostrel: PCIDeviceException: No matching device was found for search criteria (Vendor ID "
     "0x1172, Device ID 0xe005, Idx 0x1)\n"},
    {"frob", 2, "ostrel: unknown command 'frob'; the commands are: " + COMMANDS + "\n" + RUN_HELP},
    // --help is taken wherever it stands; it must not make an unknown command look known.
    {"frob --help", 2,
     "ostrel: unknown command 'frob'; the commands are: " + COMMANDS + "\n" + RUN_HELP},
    {"", 2, "ostrel: a command is required: " + COMMANDS + "\n" + RUN_HELP},
    // One form for every number out of range; the hint names the help of where the error is.
    {"--sim-slot 9 info", 2, "ostrel: --sim-slot: '9' is not a number from 0 to 7\n" + RUN_HELP},
    {"--board x info", 2, "ostrel: --board: 'x' is not a number from 0 to 65535\n" + RUN_HELP},
    {"--board 0x10000 info", 2,
     "ostrel: --board: '0x10000' is not a number from 0 to 65535\n" + RUN_HELP},
    {"--board 0x info", 2, "ostrel: --board: '0x' is not a number from 0 to 65535\n" + RUN_HELP},
    {"--log loud info", 2,
     "ostrel: --log: 'loud' is not one of trace, debug, info, warning, error, fatal\n" + RUN_HELP},
    {"--frob info", 2, "ostrel: The following argument was not expected: --frob\n" + RUN_HELP},
    {"info extra", 2, "ostrel: The following argument was not expected: extra\n" + RunHelp("info")},
    {"info --frob", 2,
     "ostrel: The following argument was not expected: --frob\n" + RunHelp("info")},
};

}  // namespace

TEST(ToolTest, OutputAndExitCodeOfEachCommandLine) {
    for (const Case& c : CASES) {
        const ToolRun run = Ostrel(c.arguments);
        EXPECT_EQ(run.status, c.status) << "ostrel " << c.arguments << "\n" << run.output;
        EXPECT_TRUE(std::regex_match(run.output, Expected(c.output)))
            << "ostrel " << c.arguments << "\n"
            << run.output;
    }
}

// --log LEVEL prints the records of LEVEL and above, and no others. A bring-up's records at INFO
// are the tool's own, one per step; the module's are TRACE and DEBUG.
TEST(ToolTest, LogPrintsRecordsOfTheLevelAndAbove) {
    const struct {
        const char* level;
        bool trace, debug, info;
    } cases[] = {
        {"trace", true, true, true},
        {"debug", false, true, true},
        {"info", false, false, true},
        {"warning", false, false, false},
    };
    for (const auto& c : cases) {
        const ToolRun run = Ostrel(std::string("--log ") + c.level + " bringup");
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(run.output.find("] TRACE: Calling: 'Initialize' with params: step = 1\n") !=
                      std::string::npos,
                  c.trace)
            << c.level << "\n"
            << run.output;
        EXPECT_EQ(run.output.find("] DEBUG: A handle to device properly initialized.\n") !=
                      std::string::npos,
                  c.debug)
            << c.level << "\n"
            << run.output;
        EXPECT_EQ(std::regex_search(run.output,
                                    std::regex(R"(\]\[ostrel\] INFO: Bring-up of board 0: Step 4 )"
                                               R"(\(transmit path\): done in [0-9]+ ms\n)")),
                  c.info)
            << c.level << "\n"
            << run.output;
        EXPECT_NE(run.output.find("Step 4 (transmit path): done in "), std::string::npos);
    }
}
