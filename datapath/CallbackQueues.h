#pragma once

#include <array>
#include <deque>
#include <functional>
#include <mutex>

namespace kaldo {

// The module's eight interrupt callback queues, one per interrupt source. Serving a queue calls
// its front callback and rotates it to the back, so the callbacks of one cycle of firings are
// called in order, cycle after cycle. Host threads fill the queues while the interrupt thread
// serves them; the lock is never held while a callback runs, so a callback may schedule more.
class CallbackQueues {
public:
    using Callback = std::function<void()>;
    static constexpr size_t COUNT = 8;

    void Append(size_t queue, const Callback& callback);
    // Calls and rotates the front callback of `queue`; false when there is none.
    bool Serve(size_t queue);
    void Clear();
    size_t Size(size_t queue) const;

private:
    mutable std::mutex mutex;
    std::array<std::deque<Callback>, COUNT> queues;
};

}  // namespace kaldo
