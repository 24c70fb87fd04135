#pragma once

#include <cstdint>

namespace sim {

// Where the boards' BARs appear in the host's address space. Each board gets a slot of its own,
// carved from large reservations that are never given back: a board that is gone leaves its
// slot reserved and inaccessible, so no later board is ever mapped where a stale pointer of the
// driver still points, and an access through such a pointer faults and is recognised.
class HostWindowSpace {
public:
    static constexpr uint64_t SLOT_SIZE = uint64_t{256} << 20;  // BARs with guard space between
    static constexpr uint64_t BAR_OFFSET = uint64_t{64} << 20;  // BAR 4's place in the slot

    enum class Kind {
        Elsewhere,  // not a board's slot
        Live,       // the slot of a board that exists
        Retired,    // the slot of a board that is gone
    };

    // A fresh, inaccessible slot; std::runtime_error when the space is exhausted.
    static uint8_t* Allocate();
    // Frees the slot's memory and leaves it reserved and inaccessible for good.
    static void Retire(uint8_t* slot);
    // Lock-free: the fault handler asks.
    static Kind Classify(uintptr_t address);
};

}  // namespace sim
