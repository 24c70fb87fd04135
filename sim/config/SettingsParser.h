#pragma once

// Settings of the simulated bus from text: `key=value` pairs (OSTREL_SIM, the tool's --sim-*
// options) and JSON documents (OSTREL_SIM_CONFIG). Both end in the same assignments, checked by the
// same rules; the first wrong one throws ConfigError naming its source, key, value and what the
// key accepts.

#include <cstdint>
#include <string>
#include <vector>

#include "sim/bus/SimExport.h"
#include "sim/config/SimSettings.h"

namespace sim {

// One setting as given: for every board (board < 0) or for one board's section.
struct Assignment {
    std::string source;  // where it came from, for messages: "OSTREL_SIM", a file name, an option
    int board = -1;
    std::string key;
    std::string value;
};

// "key=value,key=value"; a key may name one board's setting as "boardN.key".
SIM_EXPORT std::vector<Assignment> ParsePairs(const std::string& text, const std::string& source);
// A JSON object: top-level keys for every board, and "board": an array of per-board objects.
SIM_EXPORT std::vector<Assignment> ParseJson(const std::string& text, const std::string& source);
SIM_EXPORT std::vector<Assignment> ParseFile(const std::string& path);

// The settings the assignments give, in order, on top of the defaults: the board count first
// (the last `boards` given), then every other key. Checks each value and the whole (distinct
// slots, a slot for every board).
SIM_EXPORT SimSettings Resolve(const std::vector<Assignment>& assignments);

// Every key with what it accepts, for messages and the documentation.
SIM_EXPORT std::string AcceptedKeys();
// A whole number of a setting, as the tool's options read numbers: decimal (a leading 0 is no
// octal prefix), or hexadecimal after "0x" where `hex` allows it (a fault switch's argument).
// False for anything else (signs, blanks, exponents) or above `max`.
SIM_EXPORT bool ParseWholeNumber(const std::string& text, bool hex, uint64_t max, uint64_t* value);
// none, default, wires or cyst: a medium the board builds itself rather than a CSV file.
SIM_EXPORT bool IsPhantomName(const std::string& medium);

}  // namespace sim
