/*
 * Builds the status PIO's input word afresh on each call from two atomics, without a lock.
 */
#include "sim/StatusInputs.h"

#include "module/BoardMap.h"

namespace sim {

uint32_t StatusInputs::Word() const {
    using namespace kaldo::board;
    // Slot 2 reads as 5 (~2 & 7).
    const uint32_t slot = (~slotId.load() & STATUS_SLOT_ID_MASK) << STATUS_SLOT_ID_SHIFT;
    return slot | (corePllLocked.load() ? STATUS_CORE_PLL_LOCKED : 0);
}

}  // namespace sim
