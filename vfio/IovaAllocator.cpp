/*
 * Keeps one map of free address runs and one of runs handed out, and moves whole pages between
 * them. Allocate and AllocateRuns both end in Take, which cuts a piece from the free map and
 * records it under its start; Free looks up that start and joins the piece with its free
 * neighbours. The maps have no lock, so calls must not overlap.
 */
#include "vfio/IovaAllocator.h"

#include <algorithm>
#include <iterator>

namespace vfio {

namespace {

constexpr uint64_t FOUR_GIB = uint64_t{1} << 32;
constexpr uint64_t NO_LIMIT = ~uint64_t{0};

}  // namespace

IovaAllocator::IovaAllocator(const std::vector<Run>& usable, uint64_t page) : page_(page) {
    for (const Run& run : usable) {
        const uint64_t start = RoundUp(run.start);
        // The start rounds up and the end down: with 4 KiB pages, 0x1800 to 0x4800 becomes 0x2000
        // to 0x4000, and a range without a whole page adds nothing.
        const uint64_t end = (run.start + run.length) & ~(page_ - 1);
        if (end > start) free_[start] = end - start;
    }
}

std::optional<uint64_t> IovaAllocator::FirstFit(uint64_t length, uint64_t from, uint64_t limit) {
    for (const auto& [start, size] : free_) {
        const uint64_t begin = std::max(start, from);
        const uint64_t end = start + size;
        if (begin >= end || end - begin < length) continue;
        // Runs come in address order, so once a fit ends past the limit, later ones would too.
        if (begin + length > limit) break;
        Take(begin, length);
        return begin;
    }
    return std::nullopt;
}

// Cuts [start, start + length) out of the free run that holds it.
void IovaAllocator::Take(uint64_t start, uint64_t length) {
    // The last run that starts at or before `start` holds the range; callers must pass a range
    // that lies wholly inside one free run.
    auto run = std::prev(free_.upper_bound(start));
    const uint64_t runStart = run->first;
    const uint64_t runEnd = runStart + run->second;
    free_.erase(run);
    if (start > runStart) free_[runStart] = start - runStart;
    if (runEnd > start + length) free_[start + length] = runEnd - start - length;
    allocated_[start] = length;
}

std::optional<uint64_t> IovaAllocator::Allocate(uint64_t length, bool below4GiB) {
    if (length == 0) return std::nullopt;
    length = RoundUp(length);
    if (below4GiB) return FirstFit(length, 0, FOUR_GIB);
    // A run that straddles 4 GiB is used from there up: out of 3 GiB to 6 GiB, a request for 1 GiB
    // gets 4 GiB to 5 GiB.
    if (auto high = FirstFit(length, FOUR_GIB, NO_LIMIT)) return high;
    return FirstFit(length, 0, NO_LIMIT);
}

std::vector<IovaAllocator::Run> IovaAllocator::AllocateRuns(uint64_t length, bool below4GiB,
                                                            size_t maxRuns) {
    if (auto start = Allocate(length, below4GiB)) return {{*start, RoundUp(length)}};
    if (length == 0 || maxRuns == 0) return {};
    uint64_t left = RoundUp(length);
    std::vector<Run> runs;
    for (const auto& [start, size] : free_) {
        if (left == 0 || runs.size() == maxRuns) break;
        const uint64_t end = below4GiB ? std::min(start + size, FOUR_GIB) : start + size;
        if (end <= start) break;
        const uint64_t piece = std::min(left, end - start);
        runs.push_back({start, piece});
        left -= piece;
    }
    if (left != 0) return {};
    // Taking waits until the pieces add up, so a shortfall changes nothing and the loop above does
    // not alter the map it walks. Each piece becomes an allocation that needs its own Free.
    for (const Run& run : runs) Take(run.start, run.length);
    return runs;
}

bool IovaAllocator::Free(uint64_t start) {
    auto used = allocated_.find(start);
    if (used == allocated_.end()) return false;
    uint64_t begin = start;
    uint64_t end = start + used->second;
    allocated_.erase(used);
    // Join the free neighbours on both sides, so long runs come back whole.
    auto next = free_.lower_bound(begin);
    if (next != free_.end() && next->first == end) {
        end += next->second;
        next = free_.erase(next);
    }
    if (next != free_.begin()) {
        auto previous = std::prev(next);
        if (previous->first + previous->second == begin) {
            begin = previous->first;
            free_.erase(previous);
        }
    }
    free_[begin] = end - begin;
    return true;
}

uint64_t IovaAllocator::FreeBytes() const {
    uint64_t bytes = 0;
    for (const auto& [start, size] : free_) bytes += size;
    return bytes;
}

}  // namespace vfio
