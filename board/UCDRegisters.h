#pragma once

#include <cstdint>

// PMBus commands of the UCD90240 power sequencer as the module uses them, shared by the monitor
// driver, its device model and the tool. Paged commands answer for the page (rail) selected last.
namespace kaldo::ucd {

constexpr uint8_t ADDRESS = 0x11;  // 7-bit address on the module's I2C bus
constexpr uint8_t RAILS = 24;      // rails 0..23, one PMBus page each
constexpr uint8_t LAST_RAIL = RAILS - 1;
constexpr uint8_t TEMPERATURE_PAGE = 17;  // page the temperatures are read on

constexpr uint8_t PAGE = 0x00;          // write: select the page for the paged commands
constexpr uint8_t CLEAR_FAULTS = 0x03;  // send byte: clear the latched status bits
constexpr uint8_t VOUT_MODE = 0x20;     // 1 byte (paged): bits 4..0 exponent of READ_VOUT
constexpr uint8_t VOUT_MODE_EXPONENT = 0x1F;
constexpr uint8_t STATUS_BYTE = 0x78;         // 1 byte (paged): summary, see below
constexpr uint8_t STATUS_WORD = 0x79;         // 2 bytes (paged): STATUS_BYTE, then the high byte
constexpr uint8_t STATUS_VOUT = 0x7A;         // 1 byte (paged)
constexpr uint8_t STATUS_IOUT = 0x7B;         // 1 byte (paged)
constexpr uint8_t STATUS_CML = 0x7E;          // 1 byte: communication faults
constexpr uint8_t READ_VOUT = 0x8B;           // 2 bytes (paged): mantissa for VOUT_MODE
constexpr uint8_t READ_IOUT = 0x8C;           // 2 bytes (paged): LINEAR11 amperes
constexpr uint8_t READ_TEMPERATURE_1 = 0x8D;  // 2 bytes: LINEAR11 degrees Celsius
constexpr uint8_t READ_TEMPERATURE_2 = 0x8E;  // 2 bytes: LINEAR11 degrees Celsius

// Device blocks, read as a byte count followed by that many data bytes.
constexpr uint8_t BLOCK_B5 = 0xB5;  // 21 data bytes; cleared by a block write of 21 zeros
constexpr uint8_t BLOCK_D7 = 0xD7;  // 8 data bytes, read only
constexpr uint8_t BLOCK_EA = 0xEA;  // 28 data bytes; cleared by a block write of 28 zeros
constexpr uint8_t BLOCK_F3 = 0xF3;  // 5 data bytes (paged), read only
constexpr uint8_t BLOCK_B5_LENGTH = 21;
constexpr uint8_t BLOCK_D7_LENGTH = 8;
constexpr uint8_t BLOCK_EA_LENGTH = 28;
constexpr uint8_t BLOCK_F3_LENGTH = 5;

// STATUS_BYTE (and the low byte of STATUS_WORD).
constexpr uint8_t STATUS_BYTE_VOUT_OV_FAULT = 1u << 5;
constexpr uint8_t STATUS_BYTE_IOUT_OC_FAULT = 1u << 4;
constexpr uint8_t STATUS_BYTE_TEMPERATURE = 1u << 2;
constexpr uint8_t STATUS_BYTE_CML = 1u << 1;
constexpr uint8_t STATUS_BYTE_NONE_OF_THE_ABOVE = 1u << 0;  //   a fault the bits above do not name
// High byte of STATUS_WORD.
constexpr uint16_t STATUS_WORD_VOUT = 1u << 15;          //   a STATUS_VOUT bit is set
constexpr uint16_t STATUS_WORD_IOUT = 1u << 14;          //   a STATUS_IOUT bit is set
constexpr uint16_t STATUS_WORD_POWER_GOOD_N = 1u << 11;  //   output not in power good now

// STATUS_VOUT.
constexpr uint8_t VOUT_OV_FAULT = 1u << 7;
constexpr uint8_t VOUT_OV_WARNING = 1u << 6;
constexpr uint8_t VOUT_UV_WARNING = 1u << 5;
constexpr uint8_t VOUT_UV_FAULT = 1u << 4;
constexpr uint8_t VOUT_FAULTS = VOUT_OV_FAULT | VOUT_UV_FAULT;

// STATUS_IOUT.
constexpr uint8_t IOUT_OC_FAULT = 1u << 7;
constexpr uint8_t IOUT_OC_WARNING = 1u << 5;
constexpr uint8_t IOUT_FAULTS = IOUT_OC_FAULT;

// STATUS_CML.
constexpr uint8_t CML_INVALID_COMMAND = 1u << 7;
constexpr uint8_t CML_INVALID_DATA = 1u << 6;

}  // namespace kaldo::ucd
