/*
 * Stores accesses in a ring indexed by a running count modulo the capacity; appending, reading and
 * clearing share one mutex.
 */
#include "sim/bus/AccessLog.h"

#include <algorithm>

namespace sim {

AccessLog::AccessLog(size_t capacity) : capacity_(capacity), ring_(new Access[capacity]) {}

void AccessLog::Append(const Access& access) {
    std::lock_guard lock(mutex_);
    ring_[appended_ % capacity_] = access;
    ++appended_;
}

std::vector<Access> AccessLog::Entries() const {
    std::lock_guard lock(mutex_);
    const uint64_t kept = std::min<uint64_t>(appended_, capacity_);
    std::vector<Access> entries;
    entries.reserve(kept);
    // With a capacity of 4 and 6 appended, i runs from 2 to 5 and reads slots 2, 3, 0, 1, oldest
    // first.
    for (uint64_t i = appended_ - kept; i < appended_; ++i) entries.push_back(ring_[i % capacity_]);
    return entries;
}

void AccessLog::Clear() {
    std::lock_guard lock(mutex_);
    appended_ = 0;
}

uint64_t AccessLog::Lost() const {
    std::lock_guard lock(mutex_);
    return appended_ > capacity_ ? appended_ - capacity_ : 0;
}

}  // namespace sim
