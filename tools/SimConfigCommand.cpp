// `ostrel sim-config`: the simulated board's settings in effect (from OSTREL_SIM_CONFIG,
// OSTREL_SIM and the --sim-* options) and the constants a program needs to plan its sequences.
#include <fmt/format.h>

#include "Command.h"
#include "sim/board/i2c/UCD90240.h"
#include "sim/config/FaultSwitches.h"
#include "sim/config/SimConfig.h"

namespace {

void PrintSettings(const sim::SimSettings& settings) {
    fmt::print("Settings in effect (OSTREL_SIM_CONFIG, then OSTREL_SIM, then --sim-* options):\n");
    for (const std::string& line : sim::DescribeSettings(settings)) fmt::print("  {}\n", line);
}

void PrintConstants(const sim::SimSettings& settings) {
    const sim::BoardConstants c = sim::Constants();
    fmt::print("Board constants:\n");
    fmt::print("  sampling rate:        {:.0f} Hz\n", c.sampleRate);
    fmt::print("  sequencer tick:       {} s\n", c.sequencerTick);
    // An int16 takes two bytes, so 256 channels would make rows of 512 bytes.
    fmt::print("  channels per receive: {} (rows of int16, {} bytes)\n", c.channelsPerReceive,
               2 * c.channelsPerReceive);
    fmt::print("  rows per receive:     at most {}\n", c.maxRows);
    fmt::print("  transmit channels:    {}\n", c.txChannels);
    // Only the boards in effect are listed. The shift divides by 2^30 and drops the rest:
    // 4294967296 bytes print as 4 GiB, and 1.5 GiB would print as 1, while the byte count beside
    // it stays exact.
    for (uint32_t i = 0; i < settings.boards; ++i) {
        fmt::print("  DDR4 of board {}:      {} GiB ({} bytes)\n", i,
                   settings.board[i].ddr4Bytes >> 30, settings.board[i].ddr4Bytes);
    }
}

void PrintRails() {
    fmt::print("Power rails (power sequencer pages):\n");
    const std::vector<sim::UcdRail> rails = sim::UcdRails();
    // The position in the vector is printed as the page number, so the order of sim::UcdRails()
    // carries meaning.
    for (size_t page = 0; page < rails.size(); ++page)
        fmt::print("  {:>2}  {:>6.3f} V  {}\n", page, rails[page].nominal, rails[page].name);
}

void PrintFaults() {
    fmt::print("Fault switches (fault=NAME[:ARGUMENT][@TRIGGERS]):\n");
    for (const sim::FaultSwitch& s : sim::FaultSwitches()) {
        // A null argument marks a switch that takes none; for the others the default is printed in
        // hexadecimal, 16 as 0x10.
        if (s.argument == nullptr) {
            fmt::print("  {}\n", s.name);
        } else {
            fmt::print("  {}:ARGUMENT  {} (default {:#x})\n", s.name, s.argument, s.usual);
        }
    }
}

// Tool::RunCommand has applied the environment and the --sim-* options before this runs, so the
// settings read here include them. One copy serves both printers that need it.
int SimConfig() {
    const sim::SimSettings settings = sim::SettingsInEffect();
    PrintSettings(settings);
    PrintConstants(settings);
    PrintRails();
    PrintFaults();
    return 0;
}

}  // namespace

void AddSimConfigCommand(Tool& tool) {
    tool.Add("sim-config",
             "the simulated board's settings in effect and the constants a program needs",
             [] { return SimConfig(); });
}
