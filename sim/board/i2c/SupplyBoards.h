#pragma once

#include <cstdint>

namespace sim {

class I2CBus;

// The HV supply boards' devices at their addresses on the bus they are plugged into.
constexpr uint8_t VOLTRIM_MUX_ADDRESS = 0x70;
constexpr uint8_t VOLTRIM_POTENTIOMETER_ADDRESS = 0x2F;  // behind each multiplexer channel 0..3
constexpr uint8_t VOLTRIM_EXPANDER_ADDRESS = 0x20;
constexpr uint8_t AMPORA_CONTROLLER_ADDRESS = 0x37;

// The potentiometer-set board: its multiplexer, one potentiometer behind each of channels 0..3
// (0 and 1 set the HVP rail, 2 and 3 the HVM rail) and its output expander.
void AttachVoltrimBoard(I2CBus& bus);
// The board with its own controller.
void AttachAmporaBoard(I2CBus& bus);
// Every address a supply board answers at, for `SetAddressNacks`.
bool IsSupplyAddress(uint8_t address);

}  // namespace sim
