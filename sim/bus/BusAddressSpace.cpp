/*
 * Moves a cursor up through the range and rewinds it when the last lock goes.
 */
#include "sim/bus/BusAddressSpace.h"

#include "sim/bus/Page.h"

namespace sim {

bool BusAddressSpace::Take(uint64_t bytes, uint64_t* start) {
    const uint64_t span = bytes + PAGE_SIZE;
    // Compared by subtraction, as next_ + span could wrap.
    if (span > end_ - next_) return false;
    *start = next_;
    next_ += span;
    return true;
}

void BusAddressSpace::LockRemoved() {
    if (--locks_ == 0) next_ = first_;
}

}  // namespace sim
