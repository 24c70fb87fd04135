#pragma once

#include <cstdint>

// The sequencer block of the FPGA (entry table, transfer programs, RX channel maps and control
// registers), shared by the driver and its device model. Byte offsets from the block's start.
namespace kaldo::sequencer {

constexpr uint32_t ENTRIES = 16384;
constexpr uint32_t ENTRY_BYTES = 32;  // eight 32-bit words per entry
constexpr uint32_t ENTRY_INDEX_MASK = 0x3FFF;

// Entry words.
constexpr uint32_t WORD_TRIGGER = 0;
constexpr uint32_t TRIGGER_TIME = 0xFFFFF;  //   time to the next trigger, minus one
constexpr uint32_t WORD_RX_LENGTH = 3;
constexpr uint32_t RX_LENGTH = 0xFFFFu << 16;  // receive length
constexpr uint32_t WORD_RX_MAP = 4;
constexpr uint32_t RX_MAP = 0x7Fu << 12;          // receive channel map id
constexpr uint32_t TRANSFER_ENABLE = 1u << 23;    // replay a transfer program after the receive
constexpr uint32_t TRANSFER_INDEX = 0xFFu << 24;  // the transfer program
constexpr uint32_t WORD_RX_ADDRESS = 5;           // receive address in DDR4
constexpr uint32_t WORD_RX_CONTROL = 6;
constexpr uint32_t RX_FLAGS = 0x7Fu << 7;    // cleared by ClearScheduledReceive
constexpr uint32_t RX_INTERRUPT = 1u << 14;  // interrupt when the receive is done
constexpr uint32_t WORD_CHAIN = 7;
constexpr uint32_t CHAIN_NEXT = 0x3FFFu << 8;      // index of the next entry
constexpr uint32_t CHAIN_SYNC_REQUEST = 1u << 22;  // wait for a synchronisation request
constexpr uint32_t CHAIN_SYNC_MODE = 1u << 24;

constexpr uint64_t TRANSFER_PROGRAMS = 0x1B0000;
constexpr uint32_t TRANSFER_PROGRAM_BYTES = 48;  // six (register, value) pairs
constexpr uint32_t TRANSFER_PROGRAM_COUNT = 256;
constexpr uint64_t RX_MAPS = 0x1C0000;
constexpr uint32_t RX_MAP_BYTES = 32;  // one byte per receive channel
constexpr uint32_t RX_MAP_IDS = 128;

constexpr uint64_t COMMAND = 0x1F0000;
constexpr uint32_t COMMAND_ENABLE0 = 1u << 0;
constexpr uint32_t COMMAND_ENABLE1 = 1u << 1;
constexpr uint32_t COMMAND_TRIGGER_SYNC = 1u << 2;
constexpr uint32_t COMMAND_RECEIVE_SYNC = 1u << 4;
constexpr uint32_t COMMAND_TRANSFER_SYNC = 1u << 5;
constexpr uint64_t MODE = 0x1F0004;
constexpr uint32_t MODE_TRIGGERS_RUNNING = 1u << 0;
constexpr uint32_t MODE_FLAG = 1u << 4;  // the enable argument
constexpr uint32_t MODE_ENABLED = 1u << 5;
constexpr uint32_t MODE_WAIT_RECEIVE_OVERFLOW = 1u << 6;
constexpr uint32_t MODE_WAIT_TRANSFER_OVERFLOW = 1u << 7;
constexpr uint64_t RECEIVE_READY = 0x1F0018;  // first entry bits 13..0, last entry bits 29..16
constexpr uint64_t TRANSFER_READY = 0x1F001C;

constexpr uint64_t REGISTERS = 0x1F0000;  // start of the control registers
constexpr uint64_t REGISTERS_SIZE = 0x20;

}  // namespace kaldo::sequencer
