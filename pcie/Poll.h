#pragma once

#include <chrono>
#include <string>
#include <thread>

namespace kaldo {

// The one wait loop of the driver: read the status, leave when the condition holds, else fail
// once strictly more than `limit` has passed since the start, else sleep `interval` (zero: spin)
// and read again. The status is read once more before every time check, so a condition that
// comes true just at the limit is still seen.
template <class Exception, class Condition>
void PollUntil(Condition&& done, std::chrono::milliseconds limit, std::chrono::nanoseconds interval,
               const std::string& message) {
    const auto start = std::chrono::steady_clock::now();
    while (!done()) {
        if (std::chrono::steady_clock::now() - start > limit) throw Exception(message);
        if (interval.count() > 0) std::this_thread::sleep_for(interval);
    }
}

}  // namespace kaldo
