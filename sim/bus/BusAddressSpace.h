#pragma once

#include <cstdint>

namespace sim {

// A range of simulated bus addresses handed out to DMA locks. Every run is followed by an unused
// page, so that two runs are never adjacent and a device that runs past the end of one does not
// land in the next. Addresses are not reused while any lock of the range lives.
class BusAddressSpace {
public:
    BusAddressSpace(uint64_t first, uint64_t end) : first_(first), end_(end), next_(first) {}

    // Start of a run of `bytes` (a multiple of the page size); false when the range is full.
    bool Take(uint64_t bytes, uint64_t* start);
    void LockAdded() { ++locks_; }
    void LockRemoved();

private:
    const uint64_t first_;
    const uint64_t end_;
    uint64_t next_;
    uint64_t locks_ = 0;
};

}  // namespace sim
