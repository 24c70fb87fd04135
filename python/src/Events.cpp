/*
 * Counts the interrupts' events under one mutex, from which readers copy or await the totals.
 */
#include "Events.h"

namespace ostrelpy {

void Events::Count(uint64_t EventCounts::*counter) {
    {
        std::lock_guard lock(mutex);
        ++(counts.*counter);
    }
    changed.notify_all();
}

EventCounts Events::Snapshot() {
    std::lock_guard lock(mutex);
    return counts;
}

bool Events::WaitFor(const std::function<bool(const EventCounts&)>& reached,
                     std::chrono::nanoseconds limit) {
    std::unique_lock lock(mutex);
    // `reached` runs with the mutex held, so it must not call Snapshot.
    return changed.wait_for(lock, limit, [&] { return reached(counts); });
}

}  // namespace ostrelpy
