#include <gtest/gtest.h>

#include <string>

#include "ToolRun.h"

// `ostrel hv` on the simulated board: the backplane and the supply are found by probing, the
// actions run in the order given, and each prints one line; `get` prints the setting and both
// rails.
TEST(HvCommandTest, DefaultBoardHasALightBackplaneWithItsControllerSupply) {
    const ToolRun run = Ostrel("hv set 60 get");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output,
              "Backplane:  light, firmware 0x79491436\n"
              "HV supply:  Ampora\n"
              "Set to:     60 V\n"
              "Setting:    60 V\n"
              "HVP:        0.00 V\n"
              "HVM:        0.00 V\n");
}

// The potentiometer supply reports its calibration values for the positions it was set to.
TEST(HvCommandTest, FullBackplaneWithPotentiometerSupply) {
    const ToolRun run =
        Ostrel("hv --sim-backplane full --sim-supply voltrim set 50 enable get disable");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output,
              "Backplane:  full, firmware 0xffe07334\n"
              "HV supply:  Voltrim\n"
              "Set to:     50 V\n"
              "HV:         on\n"
              "Setting:    50 V\n"
              "HVP:        49.84 V\n"
              "HVM:        49.91 V\n"
              "HV:         off\n");
}

TEST(HvCommandTest, OldBackplaneFirmwareIsFoundByItsOneByteAddresses) {
    for (const char* variant : {"light", "full"}) {
        const ToolRun run =
            Ostrel(std::string("hv --sim-backplane ") + variant + " --sim-address-bytes 1 enable");
        EXPECT_EQ(run.status, 0) << run.output;
        const std::string version = std::string(variant) == "light" ? "0x0000001a" : "0x0000001b";
        EXPECT_EQ(run.output, std::string("Backplane:  ") + variant +
                                  " (1-byte addresses), firmware " + version +
                                  "\nHV supply:  Ampora\nHV:         on\n");
    }
}

TEST(HvCommandTest, FailuresAndUsageErrors) {
    const struct {
        const char* arguments;
        int status;
        std::string firstLine;
    } cases[] = {
        {"hv --sim-supply none get", 1, "ostrel: no HV supply answers on the backplane's I2C bus"},
        {"hv set 256", 2, "ostrel: volts: '256' is not a number from 0 to 255"},
        {"hv", 2, "ostrel: A subcommand is required"},
        {"hv --sim-backplane middle get", 2, "ostrel: --sim-backplane: middle not in {light,full}"},
    };
    for (const auto& c : cases) {
        const ToolRun run = Ostrel(c.arguments);
        EXPECT_EQ(run.status, c.status) << c.arguments;
        EXPECT_EQ(run.output.substr(0, run.output.find('\n')), c.firstLine) << c.arguments;
    }
}
