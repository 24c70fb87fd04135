#pragma once

#include <atomic>
#include <cstdint>

namespace sim {

// The board signals wired to the status PIO's input port.
struct StatusInputs {
    std::atomic<uint32_t> slotId{0};  // 0..7, from the backplane slot the board sits in
    std::atomic<bool> corePllLocked{true};

    // The input port: slot ID inverted in bits 18..16, core PLL lock in bit 0.
    uint32_t Word() const;
};

}  // namespace sim
