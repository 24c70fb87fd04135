#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace vfio {

// IO virtual addresses of one IOMMU domain: the bus addresses the board uses for host memory.
// Hands out runs of whole IOMMU pages from the ranges the IOMMU accepts, first fit, and takes
// them back for reuse. A device limited to 32-bit bus addresses gets runs below 4 GiB; any other
// gets runs above 4 GiB while there are some, which leaves the low ones to the devices that
// need them.
class IovaAllocator {
public:
    struct Run {
        uint64_t start;
        uint64_t length;
        bool operator==(const Run&) const = default;
    };

    // `usable`: the ranges the IOMMU accepts (start, length); `page`: the IOMMU page size, a
    // power of two. Pieces of the ranges that are not whole pages are left out.
    IovaAllocator(const std::vector<Run>& usable, uint64_t page);

    uint64_t Page() const { return page_; }
    uint64_t RoundUp(uint64_t length) const { return (length + page_ - 1) & ~(page_ - 1); }

    // One run of `length` bytes (rounded up to whole pages); null when no free run is as long.
    std::optional<uint64_t> Allocate(uint64_t length, bool below4GiB);
    // Runs adding up to `length` bytes (rounded up to whole pages): one run when one is free,
    // else the free runs in address order, at most `maxRuns` of them. Empty, and nothing taken,
    // when they do not add up.
    std::vector<Run> AllocateRuns(uint64_t length, bool below4GiB, size_t maxRuns);
    // Gives back a run exactly as it was handed out; false (and nothing changed) otherwise.
    bool Free(uint64_t start);
    uint64_t FreeBytes() const;

private:
    std::optional<uint64_t> FirstFit(uint64_t length, uint64_t from, uint64_t limit);
    void Take(uint64_t start, uint64_t length);

    uint64_t page_;
    std::map<uint64_t, uint64_t> free_;       // start -> length, no two adjacent
    std::map<uint64_t, uint64_t> allocated_;  // start -> length
};

}  // namespace vfio
