/*
 * Holds the callback queues under one mutex; a queue index of COUNT or more makes `at` throw.
 */
#include "datapath/CallbackQueues.h"

namespace kaldo {

void CallbackQueues::Append(size_t queue, const Callback& callback) {
    std::lock_guard lock(mutex);
    queues.at(queue).push_back(callback);
}

bool CallbackQueues::Serve(size_t queue) {
    Callback front;
    {
        std::lock_guard lock(mutex);
        auto& entries = queues.at(queue);
        if (entries.empty()) return false;
        // A copy, so the call below survives a concurrent Clear.
        front = entries.front();
        entries.push_back(std::move(entries.front()));
        entries.pop_front();
    }
    front();
    return true;
}

void CallbackQueues::Clear() {
    // Declared outside the lock's scope, so the callbacks are destroyed after the mutex is
    // released.
    std::array<std::deque<Callback>, COUNT> dropped;
    {
        std::lock_guard lock(mutex);
        dropped.swap(queues);
    }
}

size_t CallbackQueues::Size(size_t queue) const {
    std::lock_guard lock(mutex);
    return queues.at(queue).size();
}

}  // namespace kaldo
