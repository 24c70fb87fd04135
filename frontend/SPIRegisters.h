#pragma once

#include <cstdint>

// Register map of the FPGA's SPI master core (configured for 24-bit words for the chips, 8-bit
// words for the TX FPGA configuration ports), shared by the SPI drivers and the device model.
namespace kaldo::spi {

constexpr uint32_t RXDATA = 0x00;  // received word, bits 23..0
constexpr uint32_t TXDATA = 0x04;  // word to send, bits 23..0
constexpr uint32_t STATUS = 0x08;
constexpr uint32_t STATUS_TMT = 1u << 5;   //   shift register empty
constexpr uint32_t STATUS_TRDY = 1u << 6;  //   txdata free for the next word
constexpr uint32_t STATUS_RRDY = 1u << 7;  //   rxdata holds a received word
constexpr uint32_t CONTROL = 0x0C;  // chip select: driven by the core around each word, unless
constexpr uint32_t CONTROL_SSO = 1u << 10;  //   forced active (held between words)
constexpr uint32_t SLAVESELECT = 0x14;      // one-hot chip-select mask

constexpr uint32_t WORD_MASK = 0xFFFFFF;

}  // namespace kaldo::spi
