#pragma once

#include <chrono>
#include <string>
#include <thread>

namespace kaldo {

// The one wait loop of the driver: read the status, leave when the condition holds, else fail
// once strictly more than `limit` has passed since the start, else sleep `interval` (zero: spin)
// and read again. The clock is read before the status, so a time-out means the status was read
// after the limit and still not done: a thread held up by the host's scheduler between a read
// and the time check (or by a sleep that overran) reads the status once more before failing.
template <class Exception, class Condition>
void PollUntil(Condition&& done, std::chrono::milliseconds limit, std::chrono::nanoseconds interval,
               const std::string& message) {
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        const bool late = std::chrono::steady_clock::now() - start > limit;
        if (done()) return;
        if (late) throw Exception(message);
        if (interval.count() > 0) std::this_thread::sleep_for(interval);
    }
}

}  // namespace kaldo
