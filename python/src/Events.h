#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace ostrelpy {

// What the board's interrupts have reported so far, counted from the module's opening.
struct EventCounts {
    uint64_t transfers = 0;          // transfers into host buffers done
    uint64_t receives = 0;           // receives into DDR4 done
    uint64_t receiveOverflows = 0;   // receives with no free DDR4 entry
    uint64_t transferOverflows = 0;  // transfers with no free host buffer
};

// The callbacks the module registers for Python. They run on the platform's interrupt thread,
// which must never wait for the Python interpreter: each one only counts under a short lock and
// wakes the waiters; Python reads the counts and waits on them from its own thread.
class Events {
public:
    void Transfer() { Count(&EventCounts::transfers); }
    void Receive() { Count(&EventCounts::receives); }
    void ReceiveOverflow() { Count(&EventCounts::receiveOverflows); }
    void TransferOverflow() { Count(&EventCounts::transferOverflows); }

    EventCounts Snapshot();
    // Waits at most `limit` for `reached` to hold; returns whether it did.
    bool WaitFor(const std::function<bool(const EventCounts&)>& reached,
                 std::chrono::nanoseconds limit);

private:
    void Count(uint64_t EventCounts::*counter);

    std::mutex mutex;
    std::condition_variable changed;
    EventCounts counts;
};

}  // namespace ostrelpy
