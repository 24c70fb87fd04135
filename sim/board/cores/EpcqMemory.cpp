/*
 * Translates byte offsets and access widths into word operations on the flash, shifting values to
 * and from their byte lanes.
 */
#include "sim/board/cores/EpcqMemory.h"

#include "sim/board/RegisterLanes.h"
#include "sim/board/chips/EpcqFlash.h"

namespace sim {

namespace {

constexpr uint64_t WordOf(uint64_t offset) {
    return offset / sizeof(uint32_t);
}

}  // namespace

EpcqMemory::EpcqMemory(uint32_t bar, uint64_t base, EpcqFlash& flash)
    : Core(bar, base, EpcqFlash::WORDS * sizeof(uint32_t)), flash_(flash) {}

uint32_t EpcqMemory::Read(uint64_t offset, unsigned width) {
    return (flash_.Read(WordOf(offset)) >> LaneShift(offset)) & LaneMask(width);
}

void EpcqMemory::Write(uint64_t offset, uint32_t value, unsigned width) {
    const uint32_t shift = LaneShift(offset);
    // The mask confines programming to the stored lanes, so the word's other bytes keep their
    // bits.
    flash_.Program(WordOf(offset), value << shift, LaneMask(width) << shift);
}

uint32_t EpcqMemory::Peek(uint64_t offset) const {
    return flash_.Read(WordOf(offset));
}

void EpcqMemory::Poke(uint64_t offset, uint32_t value) {
    // Load bypasses the write enable and can set bits, unlike Program.
    flash_.Load(WordOf(offset), {&value, 1});
}

}  // namespace sim
