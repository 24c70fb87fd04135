#pragma once

// The board's fault switches by name, as a configuration names them: each switch of sim::Board
// with the one argument that chooses what it acts on (an SPI window, a chip, an address ...).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/bus/SimExport.h"

namespace sim {

class Board;

struct FaultSwitch {
    const char* name;      // the switch's name (sim::BoardFault's, where it has one)
    const char* argument;  // what the argument chooses; nullptr: the switch takes none
    uint64_t usual;        // the argument when none is given
    uint64_t maximum;      // the largest argument accepted
    void (*arm)(Board& board, uint64_t argument);
};

SIM_EXPORT const std::vector<FaultSwitch>& FaultSwitches();
SIM_EXPORT const FaultSwitch* FindFaultSwitch(
    const std::string& name);  // case-insensitive; nullptr: none

}  // namespace sim
