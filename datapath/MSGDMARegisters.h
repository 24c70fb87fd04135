#pragma once

#include <cstdint>

// Control and status port of the mSGDMA dispatcher that writes received data into DDR4, shared
// by the driver and its device model.
namespace kaldo::msgdma {

constexpr uint32_t STATUS = 0x00;
constexpr uint32_t STATUS_BUSY = 1u << 0;  //   a receive in progress
constexpr uint32_t STATUS_STOPPED = 1u << 5;
constexpr uint32_t STATUS_RESETTING = 1u << 6;
constexpr uint32_t STATUS_IRQ = 1u << 9;  //   interrupt pending; write 1 to clear
constexpr uint32_t CONTROL = 0x04;
constexpr uint32_t CONTROL_STOP = 1u << 0;
constexpr uint32_t CONTROL_RESET = 1u << 1;
constexpr uint32_t CONTROL_GLOBAL_IRQ_ENABLE = 1u << 4;

}  // namespace kaldo::msgdma
