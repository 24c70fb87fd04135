#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "ToolProcess.h"
#include "ToolRun.h"

namespace {

const std::string HEAD = "Backplane:  light, firmware 0x79491436\nHV supply:  Ampora\n";

// `hv` with `first`, then enough readings to be busy when a signal comes, then disable.
std::vector<std::string> BusyRun(const std::vector<std::string>& first) {
    std::vector<std::string> words = {"hv", "--wait"};
    words.insert(words.end(), first.begin(), first.end());
    for (int i = 0; i < 500; ++i) words.push_back("get");
    words.push_back("disable");
    return words;
}

}  // namespace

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

// Actions chain freely: repeats run as often as given, in order.
TEST(HvCommandTest, ActionsRunInOrderAsOftenAsGiven) {
    const ToolRun run = Ostrel("hv set 40 set 60 get get");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output,
              "Backplane:  light, firmware 0x79491436\n"
              "HV supply:  Ampora\n"
              "Set to:     40 V\n"
              "Set to:     60 V\n"
              "Setting:    60 V\n"
              "HVP:        0.00 V\n"
              "HVM:        0.00 V\n"
              "Setting:    60 V\n"
              "HVP:        0.00 V\n"
              "HVM:        0.00 V\n");
}

// The supply's output ramps (2 ms per volt on the simulated board): --wait holds each change
// until both rails have settled, so the readings that follow are the final ones.
TEST(HvCommandTest, WaitHoldsEachChangeUntilTheRailsSettle) {
    const ToolRun run = Ostrel("hv --wait set 60 enable get set 30 get disable get");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output,
              "Backplane:  light, firmware 0x79491436\n"
              "HV supply:  Ampora\n"
              "Set to:     60 V\n"
              "Settled:    HVP 0.00 V, HVM 0.00 V\n"
              "HV:         on\n"
              "Settled:    HVP 60.00 V, HVM 60.00 V\n"
              "Setting:    60 V\n"
              "HVP:        60.00 V\n"
              "HVM:        60.00 V\n"
              "Set to:     30 V\n"
              "Settled:    HVP 30.00 V, HVM 30.00 V\n"
              "Setting:    30 V\n"
              "HVP:        30.00 V\n"
              "HVM:        30.00 V\n"
              "HV:         off\n"
              "Settled:    HVP 0.00 V, HVM 0.00 V\n"
              "Setting:    30 V\n"
              "HVP:        0.00 V\n"
              "HVM:        0.00 V\n");
}

// The potentiometer supply takes its nearest calibrated step: `set` prints what it accepted.
TEST(HvCommandTest, SetReportsTheSettingTheSupplyAccepted) {
    const struct {
        const char* volts;
        std::string line;
    } cases[] = {
        {"50", "Set to:     50 V\n"},
        {"200", "Set to:     86 V (asked for 200 V; the supply's nearest setting)\n"},
        {"0", "Set to:     3 V (asked for 0 V; the supply's nearest setting)\n"},
    };
    for (const auto& c : cases) {
        const ToolRun run = Ostrel(std::string("hv --sim-supply voltrim set ") + c.volts);
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(run.output,
                  "Backplane:  light, firmware 0x79491436\nHV supply:  Voltrim\n" + c.line);
    }
}

TEST(HvCommandTest, FailuresAndUsageErrors) {
    const std::string help = "Run 'ostrel hv --help' for what the command accepts.";
    const struct {
        const char* arguments;
        int status;
        std::string output;
    } cases[] = {
        {"hv --sim-supply none get", 1, "ostrel: no HV supply answers on the backplane's I2C bus"},
        {"hv set 256", 2, "ostrel: set VOLTS: '256' is not a number from 0 to 255\n" + help},
        {"hv set get", 2, "ostrel: set VOLTS: 'get' is not a number from 0 to 255\n" + help},
        {"hv get set", 2, "ostrel: set VOLTS: a number from 0 to 255 is missing\n" + help},
        {"hv get frob", 2,
         "ostrel: ACTION: 'frob' is not one of set VOLTS, get, enable, disable\n" + help},
        {"hv", 2, "ostrel: ACTION is required\n" + help},
        {"hv --sim-backplane middle get", 2,
         "ostrel: --sim-backplane: middle not in {light,full}\n" + help},
    };
    for (const auto& c : cases) {
        const ToolRun run = Ostrel(c.arguments);
        EXPECT_EQ(run.status, c.status) << c.arguments;
        EXPECT_EQ(run.output, c.output + "\n") << c.arguments;
    }
}

// Ctrl-C or SIGTERM after an enable ends the run after the action in progress, with the supply
// switched off and its rails seen falling to 0 V before the tool exits; before any enable nothing
// is switched. --keep-on leaves the supply on, as its rails show.
TEST(HvCommandTest, SignalAfterEnableSwitchesTheSupplyOff) {
    const struct {
        std::vector<std::string> first;
        std::string before;  // the output the signal waits for
        int signal;
        std::string end;  // the output after the readings
    } cases[] = {
        {{"set", "40", "enable"},
         "HV:         on\nSettled:    HVP 40.00 V, HVM 40.00 V\n",
         SIGINT,
         "HV:         off (SIGINT: switched off before exiting)\n"
         "Settled:    HVP 0.00 V, HVM 0.00 V\n"
         "ostrel: SIGINT: stopped before the remaining actions\n"},
        {{"set", "40", "enable"},
         "HV:         on\nSettled:    HVP 40.00 V, HVM 40.00 V\n",
         SIGTERM,
         "HV:         off (SIGTERM: switched off before exiting)\n"
         "Settled:    HVP 0.00 V, HVM 0.00 V\n"
         "ostrel: SIGTERM: stopped before the remaining actions\n"},
        {{"--keep-on", "set", "40", "enable"},
         "HV:         on\nSettled:    HVP 40.00 V, HVM 40.00 V\n",
         SIGINT,
         "HV:         left on (SIGINT; --keep-on): HVP 40.00 V, HVM 40.00 V\n"
         "ostrel: SIGINT: stopped before the remaining actions\n"},
        {{"set", "40"},
         "Set to:     40 V\nSettled:    HVP 0.00 V, HVM 0.00 V\n",
         SIGINT,
         "ostrel: SIGINT: stopped before the remaining actions\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.end);
        ToolProcess tool(BusyRun(c.first));
        ASSERT_TRUE(tool.WaitFor("Setting:    40 V\n")) << tool.Output();
        tool.Signal(c.signal);
        EXPECT_EQ(tool.Finish(), 128 + c.signal) << tool.Output();
        const std::string& out = tool.Output();
        ASSERT_EQ(out.rfind(HEAD + "Set to:     40 V\nSettled:    HVP 0.00 V, HVM 0.00 V\n", 0), 0u)
            << out;
        EXPECT_NE(out.find(c.before), std::string::npos) << out;
        const size_t readings = out.rfind("HVM:        ");
        ASSERT_NE(readings, std::string::npos) << out;
        EXPECT_EQ(out.substr(out.find('\n', readings) + 1), c.end) << out;
    }
}

// An error after an enable (here the rails of an overloaded supply, held at half the setting,
// never settle) switches the supply off before the error is told.
TEST(HvCommandTest, ErrorAfterEnableSwitchesTheSupplyOff) {
    const ToolRun run = Ostrel("--sim-fault HvSupplyOverload hv --wait set 40 enable get disable");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, HEAD +
                              "Set to:     40 V\n"
                              "Settled:    HVP 0.00 V, HVM 0.00 V\n"
                              "HV:         on\n"
                              "HV:         off (after the error: switched off before exiting)\n"
                              "Settled:    HVP 0.00 V, HVM 0.00 V\n"
                              "ostrel: the HV rails did not settle within 10 s: HVP 20.00 V, HVM "
                              "20.00 V\n");
}

// The potentiometer supply reports its setting, not its rails: switched off, it is not waited
// for (its readings never fall).
TEST(HvCommandTest, WaitDoesNotWaitForASupplyThatCannotMeasure) {
    const ToolRun run = Ostrel("hv --wait --sim-supply voltrim set 40 enable disable");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output,
              "Backplane:  light, firmware 0x79491436\nHV supply:  Voltrim\n"
              "Set to:     40 V\n"
              "Settled:    HVP 39.91 V, HVM 39.76 V\n"
              "HV:         on\n"
              "Settled:    HVP 39.91 V, HVM 39.76 V\n"
              "HV:         off\n");
}
