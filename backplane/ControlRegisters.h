#pragma once

#include <cstddef>
#include <cstdint>

// The backplane FPGA's control block: a parallel output port of six words (register indexes
// below). The board gives its base address.
namespace backplane::control {

constexpr size_t DATA = 0;      // register A: all outputs at once
constexpr size_t OUTSET = 4;    // register B: each 1 bit written sets that output
constexpr size_t OUTCLEAR = 5;  // register C: each 1 bit written clears that output
constexpr size_t REGISTER_COUNT = 6;

constexpr uint32_t OUTPUT_0 = 1u << 0;
constexpr uint32_t OUTPUT_1 = 1u << 1;
constexpr uint32_t OUTPUT_17 = 1u << 17;  // raised by the full backplane around flash work

}  // namespace backplane::control
