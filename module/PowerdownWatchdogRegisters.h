#pragma once

#include <cstdint>

// Register map of the power-down watchdog, shared by the driver and its device model. The
// watchdog powers the board down when the host stops asking for power within its period.
namespace kaldo::watchdog {

constexpr uint32_t CONTROL = 0x00;
constexpr uint32_t CONTROL_POWERUP_REQUEST = 1u << 1;  //   power-up request
constexpr uint32_t STATE = 0x04;
constexpr uint32_t STATE_MASK = 0x7;  //   bits 2..0
constexpr uint32_t STATE_IDLE = 1;
constexpr uint32_t STATE_ACTIVE = 2;
constexpr uint32_t STATE_POWERED_DOWN = 4;
constexpr uint32_t PERIOD = 0x08;  // watchdog period in ticks of the 125 MHz logic clock

}  // namespace kaldo::watchdog
