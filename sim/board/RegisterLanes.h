#pragma once

#include <cstdint>

namespace sim {

// Byte lanes of 32-bit registers: a host access of `width` bytes (4, or 2) at a byte offset
// reaches the lanes of the register that holds it.
constexpr uint64_t REGISTER_ALIGNMENT_MASK = 3;

inline uint32_t LaneShift(uint64_t offset) {
    return static_cast<uint32_t>(offset & REGISTER_ALIGNMENT_MASK) * 8;
}

inline uint32_t LaneMask(unsigned width) {
    return width >= 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
}

inline uint32_t RegisterOf(uint64_t offset) {
    return static_cast<uint32_t>(offset & ~REGISTER_ALIGNMENT_MASK);
}

}  // namespace sim
