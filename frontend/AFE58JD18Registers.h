#pragma once

#include <cstdint>

// Registers of the AFE58JD18 analog front end, shared by the driver and the chip model. An SPI
// word is the register address in bits 23..16 and the data in bits 15..0.
namespace kaldo::afe {

constexpr uint32_t ADDRESS_SHIFT = 16;
constexpr uint32_t DATA_MASK = 0xFFFF;

constexpr uint8_t SERIAL_CONTROL = 0x00;
constexpr uint16_t READBACK_ENABLE = 1u << 1;  //   register reads return the content
constexpr uint8_t PRESENCE = 0x01;             // written 0x74 at bring-up and read back
constexpr uint8_t TEST_PATTERN = 0x02;
constexpr uint16_t TEST_PATTERN_ON = 0x0380;
constexpr uint8_t FILTER = 0xC3;
constexpr uint16_t FILTER_PGA_GAIN = 1u << 13;
constexpr uint16_t FILTER_LPF_CUTOFF = 0xF;
constexpr uint8_t TERMINATION = 0xC4;
constexpr uint16_t TERMINATION_LNA_GAIN = 0x3u << 13;
constexpr uint16_t TERMINATION_ENABLE = 1u << 8;
constexpr uint16_t TERMINATION_VALUE = 0x3u << 6;
constexpr uint8_t DTGC = 0xCB;
constexpr uint16_t DTGC_ENABLE = 1u << 7;
constexpr uint16_t DTGC_ATTENUATION = 0x7u << 4;
constexpr uint8_t LPF_BYPASS = 0xCD;
constexpr uint16_t LPF_BYPASS_ON = 1u << 15;

}  // namespace kaldo::afe
