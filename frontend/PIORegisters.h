#pragma once

#include <cstdint>

// Register map of the FPGA's parallel I/O core, shared by the PIO driver and its device model.
namespace kaldo::pio {

constexpr uint32_t DATA = 0x00;      // read: input port value; write: output port value
constexpr uint32_t OUTSET = 0x10;    // each 1 bit written sets that output bit
constexpr uint32_t OUTCLEAR = 0x14;  // each 1 bit written clears that output bit

}  // namespace kaldo::pio
