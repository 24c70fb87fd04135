// The simulated board's settings as the tool meets them: from OSTREL_SIM_CONFIG and OSTREL_SIM,
// with the --sim-* options written on top, shown by `ostrel sim-config`; wrong ones named.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "ToolRun.h"

namespace {

// The tool run with OSTREL_SIM (and OSTREL_SIM_CONFIG when given) in its environment.
ToolRun WithSettings(const std::string& pairs, const std::string& arguments,
                     const std::string& file = "") {
    // The tool is a child process and inherits these variables, so they are set before the run and
    // removed after it, or they would leak into the next case.
    setenv("OSTREL_SIM", pairs.c_str(), 1);
    if (!file.empty()) setenv("OSTREL_SIM_CONFIG", file.c_str(), 1);
    ToolRun run = Ostrel(arguments);
    unsetenv("OSTREL_SIM");
    unsetenv("OSTREL_SIM_CONFIG");
    return run;
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

}  // namespace

// Each part is searched for on its own, so the order of parts within a case is not checked. The
// leading spaces and closing newline pin a whole line: "  seed=4\n" does not match seed=40. In the
// third case the option's cyst replaces wires from OSTREL_SIM, while pace=fast, which no option
// touches, stays.
TEST(SimConfigCommand, ShowsTheSettingsFromEveryPlaceInOrder) {
    const struct {
        const char* pairs;
        const char* arguments;
        std::vector<std::string> shown;
    } cases[] = {
        {"", "--sim-boards 3 sim-config", {"  boards=3\n  slots=0:1:2\n", "  medium=none\n"}},
        {"medium=wires,noise=30,seed=4",
         "sim-config",
         {"  medium=wires\n", "  noise=30.000000\n", "  seed=4\n"}},
        {"medium=wires,pace=fast",
         "--sim-medium cyst --sim-seed 9 sim-config",
         {"  medium=cyst\n", "  seed=9\n", "  pace=fast\n"}},
        {"boards=2",
         "--sim-slots 3:5 --sim-fault PcieDmaStalled@40 sim-config",
         {"  slots=3:5\n", "  fault=PcieDmaStalled@40\n"}},
        {"",
         "sim-config",
         {"  sampling rate:        32500000 Hz\n", "  sequencer tick:       1e-06 s\n",
          "  channels per receive: 32 (rows of int16, 64 bytes)\n",
          "  DDR4 of board 0:      8 GiB (8589934592 bytes)\n", "   0  12.000 V  12V input\n",
          "  PcieDmaStalled:ARGUMENT  the descriptors of a table copied before the stall"}},
    };
    for (const auto& c : cases) {
        // Names the settings and arguments in any failure below, as the loop's expectations print
        // only the output.
        SCOPED_TRACE(std::string(c.pairs) + " / " + c.arguments);
        const ToolRun run = WithSettings(c.pairs, c.arguments);
        EXPECT_EQ(run.status, 0) << run.output;
        for (const std::string& part : c.shown)
            EXPECT_TRUE(Contains(run.output, part)) << run.output;
    }
}

TEST(SimConfigCommand, TheExampleFileAndItsBoardSections) {
    // OSTREL_SIM is empty here, so the values come from the file. A setting of a single board is
    // shown with its board as prefix: medium=default for the whole, board1.medium=cyst for board
    // 1.
    const ToolRun run = WithSettings("", "sim-config", OSTREL_EXAMPLES "/sim-config.json");
    EXPECT_EQ(run.status, 0) << run.output;
    for (const char* part : {"  boards=2\n", "  slots=0:3\n", "  medium=default\n",
                             "  board1.medium=cyst\n", "  board1.fault=PcieDmaStalled@100\n"}) {
        EXPECT_TRUE(Contains(run.output, part)) << run.output;
    }
}

TEST(SimConfigCommand, WrongSettingsAreNamed) {
    const std::string accepted =
        "key 'noise', value 'loud': accepted: none, or a number of dB below the strongest echo "
        "from 0 to 200\n";
    // The same wrong value exits with 1 from the environment and with 2 from an option, because
    // only the latter is a wrong command line.
    ToolRun run = WithSettings("noise=loud", "info");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, "ostrel: OSTREL_SIM: " + accepted);
    run = WithSettings("", "--sim-noise loud info");
    EXPECT_EQ(run.status, 2);
    // rfind with position 0 tests for a prefix: after an option's error the output may go on,
    // whereas the environment's message is compared whole.
    EXPECT_EQ(run.output.rfind("ostrel: --sim-noise: " + accepted, 0), 0u) << run.output;
    run = WithSettings("", "--sim-slots 3:3 list");
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(Contains(run.output, "key 'slots', value '3:3': accepted: distinct slot IDs"))
        << run.output;
}
