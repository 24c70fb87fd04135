#pragma once

#include <cstdint>

// Register map of the four TX chips as the main FPGA exposes them, shared by the TX subsystem
// driver and its device model. Offsets are word indexes within one chip's window.
namespace kaldo::tx {

constexpr uint32_t CHIPS = 4;
constexpr uint32_t SLOTS = 32;  // transmit channels per chip
constexpr uint32_t FIRINGS = 1024;
constexpr uint64_t CHIP_WINDOW = 0x40000;      // bytes per chip in the TX window
constexpr uint64_t MANAGEMENT_WINDOW = 0x400;  // bytes per chip in the management window

constexpr uint32_t DELAY_WORDS = 0x0000;      // firing * 32 + slot
constexpr uint32_t DELAY_US = 0xFu << 8;      //   whole microseconds
constexpr uint32_t DELAY_CLK = 0xFFu;         //   TX clocks
constexpr uint32_t RX_TIMING_WORDS = 0x8000;  // + firing
constexpr uint32_t RX_TIME_US = 0xFFFu;       //   RX time in microseconds
constexpr uint32_t CW_MARKER = 0xFu << 12;    //   0xA while continuous wave is on
constexpr uint32_t CW_MARKER_ON = 0xAu << 12;
constexpr uint32_t RX_DELAY_US = 0xFFu << 16;        //   RX delay, whole microseconds
constexpr uint32_t RX_DELAY_CLK = 0xFFu << 24;       //   RX delay, clocks
constexpr uint32_t PULSE_WORDS = 0x8400;             // + firing
constexpr uint32_t PULSE_FREQUENCY = 0x3Fu;          //   frequency code
constexpr uint32_t PULSE_HALF_PERIODS = 0x3Fu << 6;  // half periods minus one
constexpr uint32_t PULSE_INVERT = 1u << 12;
constexpr uint32_t PULSE_CW = 1u << 13;
constexpr uint32_t PULSE_CHANNEL_GROUP = 0xFu << 14;  // active channel group nibble
constexpr uint32_t RX_APERTURE_WORDS = 0x8800;        // + firing: one bit per slot
constexpr uint32_t TX_APERTURE_WORDS = 0x8C00;        // + firing: one bit per slot
constexpr uint32_t CONFIGURATION = 0x9000;
constexpr uint32_t CONFIG_FIRINGS = 0xFFFu;  //   number of firings minus one
constexpr uint32_t CONFIG_TRANSMIT_ENABLE = 1u << 12;
constexpr uint32_t CONFIG_TRANSMIT_ARM = 1u << 14;
constexpr uint32_t CONFIG_MODE = 0xFFu << 16;  //   set to 2 at initialisation
constexpr uint32_t CONFIG_MODE_RUN = 0x02u << 16;

// Management registers, by index.
constexpr uint32_t MANAGEMENT_CONTROL = 78;  // cleared at initialisation
constexpr uint32_t MANAGEMENT_VERSION = 79;  // bits 7..0: the chip's firmware version
constexpr uint32_t VERSION_MASK = 0xFFu;

}  // namespace kaldo::tx
