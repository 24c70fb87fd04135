#pragma once

// The state of a power rail from the sequencer's status bytes of its output.

#include <cstdint>
#include <string>

#include "board/UCDRegisters.h"

// "FAULT" when the sequencer flags a fault (not only a warning) on the rail's output, "warning"
// for any other flag, "ok" for none.
inline std::string RailState(uint8_t voutStatus, uint8_t ioutStatus) {
    if ((voutStatus & kaldo::ucd::VOUT_FAULTS) || (ioutStatus & kaldo::ucd::IOUT_FAULTS)) {
        return "FAULT";
    }
    if (voutStatus || ioutStatus) return "warning";
    return "ok";
}
