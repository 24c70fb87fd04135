/*
 * Keeps a running count of appended words, whose remainder by the capacity picks the ring slot.
 */
#include "sim/board/WordLog.h"

#include <algorithm>

namespace sim {

WordLog::WordLog(size_t capacity) : capacity_(capacity), ring_(new uint32_t[capacity]) {}

void WordLog::Append(uint32_t word) {
    ring_[appended_ % capacity_] = word;
    ++appended_;
}

std::vector<uint32_t> WordLog::Words() const {
    const uint64_t kept = std::min<uint64_t>(appended_, capacity_);
    std::vector<uint32_t> words;
    words.reserve(kept);
    // With capacity 4 and 6 words appended, i runs 2..5 and reads slots 2, 3, 0, 1.
    for (uint64_t i = appended_ - kept; i < appended_; ++i) words.push_back(ring_[i % capacity_]);
    return words;
}

void WordLog::Clear() {
    appended_ = 0;
}

}  // namespace sim
