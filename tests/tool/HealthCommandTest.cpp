#include <gtest/gtest.h>

#include <string>

#include "ToolRun.h"

namespace {

// The board's rails as the simulated power sequencer measures them at their nominal voltage and
// usual load: the voltage in VOUT_MODE steps of 2^-12 V (2^-11 V for the 12 V rail 0), the
// current in LINEAR11.
std::string Table(const std::string& rail7) {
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
    const ToolRun run = Ostrel("health --sim-rail-fault 7");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output,
              Table("   7    0.760 V    2.102 A  0x30  0x00  FAULT\n") + "Rails in fault: 7\n");
}

TEST(HealthCommandTest, RailOutsideTheBoardIsAUsageError) {
    const ToolRun run = Ostrel("health --sim-rail-fault 24");
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.output,
              "ostrel: --sim-rail-fault: '24' is not a number from 0 to 23\n"
              "Run 'ostrel --help' for the commands and options.\n");
}

}  // namespace
