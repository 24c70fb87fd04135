#pragma once

#include <cstdint>

// Byte codes of the slave SPI programming files.
namespace kaldo::sspi::code {

// Algorithm file header.
constexpr int COMMENT = 0xA0;  // text up to COMMENT_END; also inside the algorithm
constexpr int COMMENT_END = 0xA1;
constexpr int ALGORITHM_ID = 0xA2;  // four bytes
constexpr int VERSION = 0xA3;       // three bytes
constexpr int BUFFER_NEED = 0xA4;
constexpr int NESTING_NEED = 0xA5;
constexpr int MASK_NEED = 0xA6;
constexpr int CHANNEL = 0xA7;
constexpr int HEADER_SUM = 0xA8;  // high and low byte of the sum of the header bytes
constexpr int HEADER_END = 0xA9;
constexpr int ALGORITHM_START = 0x60;

// Operations.
constexpr int START_TRANSACTION = 0x10;  // chip select forced active
constexpr int TRANSMIT = 0x12;           // bit count; the next data code sends
constexpr int RECEIVE = 0x13;            // bit count; the next data code compares
constexpr int CLOCK = 0x14;              // count; eight clocks with the FPGA not selected
constexpr int WAIT = 0x15;               // count; no delay is made
constexpr int END_TRANSACTION = 0x1F;    // chip select released
constexpr int MASK = 0x21;               // mask bytes for later comparisons
constexpr int INLINE_DATA = 0x22;        // data bytes follow in the algorithm
constexpr int DATA_SET_4 = 0x25;         // data from data set 4
constexpr int RESET_DATA = 0x26;         // data file back to its start
constexpr int DATA_SET_27 = 0x27;        // data from data set 0x27
constexpr int SLEEP = 0x40;              // milliseconds
constexpr int LOOP = 0x41;               // count; body up to LOOP_END, run while it succeeds
constexpr int LOOP_END = 0x42;
constexpr int REPEAT = 0x43;  // count; body up to REPEAT_END, run until it succeeds
constexpr int REPEAT_END = 0x44;
constexpr int ALGORITHM_END = 0x61;

// Identifiers of the data sets the data codes read.
constexpr uint8_t SET_4 = 0x04;
constexpr uint8_t SET_27 = 0x27;

// Version limits: each byte of the algorithm's version on its own.
constexpr uint8_t VERSION_LIMIT[3] = {4, 0, 0};
constexpr uint8_t NESTING_LIMIT = 4;  // a nesting need of 4 or more is refused
constexpr int SUM_ANY = 0xFF;         // a sum byte that matches any sum

}  // namespace kaldo::sspi::code
