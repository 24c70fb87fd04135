#pragma once

// The simulated bus configured from outside. When the library is loaded it reads the JSON file
// named by OSTREL_SIM_CONFIG and then the overrides in OSTREL_SIM ("key=value,key=value"), and the
// bus starts with the boards they describe. Settings that cannot be taken leave one healthy board
// and fail every DriverOpen, with the message on the standard error stream, until the bus is
// configured again: a program never runs on a silent default.

#include <string>
#include <vector>

#include "sim/bus/SimExport.h"
#include "sim/config/SettingsParser.h"
#include "sim/config/SimSettings.h"

namespace sim {

// The assignments of OSTREL_SIM_CONFIG, then OSTREL_SIM, as read at load time; ConfigError for an
// unreadable file, a file that is not JSON, or a pair that is not key=value.
SIM_EXPORT std::vector<Assignment> EnvironmentAssignments();
// The assignments of a file (nullptr: none) and then of pairs, as the environment gives them.
SIM_EXPORT std::vector<Assignment> AssignmentsOf(const char* file, const std::string& pairs);
// The bus configured as at load time from `file` and `pairs` (every device closed): the boards
// they describe, or one healthy board and the error that fails DriverOpen.
SIM_EXPORT void ConfigureFromOutside(const char* file, const std::string& pairs);

// Replaces the bus's boards with those `settings` describe (every device closed, as for
// Bus::Configure) and clears a configuration error. ConfigError when a board cannot take its
// settings (a medium file that went away).
SIM_EXPORT void ApplySettings(const SimSettings& settings);
// The settings the bus runs with: those applied last (Bus::Configure(n): n default boards).
SIM_EXPORT SimSettings SettingsInEffect();
// The message of the configuration that could not be taken; empty when there is none.
SIM_EXPORT std::string ConfigurationError();

// Settings as key=value lines: the keys every board shares, then "boardN.key" lines where a
// board differs. Fed back to ParsePairs they give the same settings.
SIM_EXPORT std::vector<std::string> DescribeSettings(const SimSettings& settings);

// What the echo synthesis and the board fix, for a program that plans its sequences.
struct BoardConstants {
    float sampleRate;             // Hz: the front end's ADC clock
    double sequencerTick;         // seconds per tick of an entry's time to the next trigger
    uint32_t channelsPerReceive;  // int16 channels in a received row
    uint32_t txChannels;          // transmit channels (elements the board can drive)
    uint32_t maxRows;             // rows of one receive at most
};
SIM_EXPORT BoardConstants Constants();

}  // namespace sim
