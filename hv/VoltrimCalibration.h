#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace Voltrim {

constexpr size_t CALIBRATION_POSITIONS = 1024;
using CalibrationTable = std::array<double, CALIBRATION_POSITIONS>;

// Output volts of each rail for potentiometer positions 0 to 1023 (board data, hv/calibration/).
extern const CalibrationTable HVP_TABLE;
extern const CalibrationTable HVM_TABLE;

// The highest position before the first entry above `voltage`, scanning up from position 0, so a
// dip in the table is taken as it comes. A request above every entry selects 1023; one below the
// first entry selects 0, the lowest setting.
uint16_t Lookup(const CalibrationTable& table, double voltage);

}  // namespace Voltrim
