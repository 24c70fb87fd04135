/*
 * Runs the loop that picks a ready line, calls its dispatcher and records the end of the delivery.
 * Lines attach themselves on construction, and the first Enable starts the thread. The loop holds
 * the shared mutex except during the dispatcher call, and sleeps on the condition variable when no
 * line is ready.
 */
#include "sim/bus/InterruptThread.h"

#include <algorithm>

#include "sim/bus/InterruptLine.h"

namespace sim {

InterruptThread::InterruptThread() : shared_(std::make_shared<Shared>()) {}

InterruptThread::~InterruptThread() {
    {
        std::lock_guard lock(shared_->mutex);
        // Set under the mutex, so the loop cannot miss it between testing stop and starting to
        // wait.
        shared_->stop = true;
    }
    shared_->changed.notify_all();
    if (!thread_.joinable()) return;
    if (OnThread()) {
        thread_.detach();  // a dispatcher that takes its own board away: the thread leaves after it
    } else {
        thread_.join();
    }
}

void InterruptThread::Attach(InterruptLine* line) {
    std::lock_guard lock(shared_->mutex);
    shared_->lines.push_back(line);
}

void InterruptThread::Detach(InterruptLine* line) {
    std::erase(shared_->lines, line);
    // Removal shifts later positions, so the rotation restarts.
    shared_->nextLine = 0;
}

void InterruptThread::StartLocked() {
    if (thread_.joinable()) return;
    // The thread gets its own shared_ptr copy, which keeps the state alive after a detach.
    thread_ = std::thread(&InterruptThread::Run, shared_);
}

bool InterruptThread::AttachedLocked(const Shared& shared, const InterruptLine* line) {
    return std::find(shared.lines.begin(), shared.lines.end(), line) != shared.lines.end();
}

InterruptLine* InterruptThread::NextReadyLocked(Shared& shared) {
    const size_t count = shared.lines.size();
    for (size_t i = 0; i < count; ++i) {
        InterruptLine* line = shared.lines[(shared.nextLine + i) % count];
        if (line->ReadyLocked()) {
            shared.nextLine = (shared.nextLine + i + 1) % count;
            return line;
        }
    }
    return nullptr;
}

// Touches a line only while it is attached: a line detached during a dispatch (its board taken
// away by the dispatcher) may be gone.
void InterruptThread::Run(std::shared_ptr<Shared> shared) {
    // Stored before any dispatch, so OnThread is right inside a dispatcher.
    shared->id.store(std::this_thread::get_id());
    std::unique_lock lock(shared->mutex);
    while (!shared->stop) {
        InterruptLine* line = NextReadyLocked(*shared);
        if (line == nullptr) {
            shared->changed.wait(lock);
            continue;
        }
        const InterruptLine::Delivery delivery = line->BeginDeliveryLocked();
        lock.unlock();
        delivery.dispatcher(delivery.context);
        lock.lock();
        if (AttachedLocked(*shared, line)) line->EndDeliveryLocked();
        shared->changed.notify_all();
    }
}

}  // namespace sim
