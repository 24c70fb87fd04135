#pragma once

#include <cstdint>

// The PCIe write DMA engine on BAR 0 and its descriptor table in host memory, shared by the
// driver and the engine's device model.
namespace kaldo::pcidma {

constexpr uint32_t WR_TABLE_LO = 0x100;      // descriptor table bus address, low 32 bits
constexpr uint32_t WR_TABLE_HI = 0x104;      //   high 32 bits
constexpr uint32_t WR_FIFO_ADDR_LO = 0x108;  // on-board address of the descriptor FIFO
constexpr uint32_t WR_FIFO_ADDR_HI = 0x10C;
constexpr uint32_t WR_LAST_PTR = 0x110;    // descriptors minus one; writing it starts the engine
constexpr uint32_t WR_TABLE_SIZE = 0x114;  // descriptors minus one
constexpr uint32_t WR_FIFO_COUNT = 0x11C;
constexpr uint32_t WR_FIFO_COUNT_MASK = 0xFF;  // bits 7..0: descriptors not yet completed

constexpr uint32_t DESCRIPTOR_FIFO = 0x2000000;
constexpr uint64_t DDR4_BASE = 0x100000000;  // DDR4 in the engine's address space

// Descriptor table: a status area, then up to 16384 descriptors of eight words.
constexpr uint64_t TABLE_BYTES = 0x80200;
constexpr uint64_t TABLE_ALIGNMENT = 4096;
constexpr uint32_t STATUS_DONE = 1u << 0;  // in status word 0, set by the engine
constexpr uint64_t DESCRIPTORS = 0x200;
constexpr uint32_t DESCRIPTOR_BYTES = 32;
constexpr uint32_t MAX_DESCRIPTORS = 16384;
constexpr uint32_t DESCRIPTOR_WORDS_MASK = 0x3FFFF;  // word 4 bits 17..0: length in words
constexpr uint32_t DESCRIPTOR_ID_SHIFT = 18;         // word 4 bits 24..18: i modulo 128
constexpr uint64_t MAX_DESCRIPTOR_LENGTH = 0xFFFFC;

}  // namespace kaldo::pcidma
