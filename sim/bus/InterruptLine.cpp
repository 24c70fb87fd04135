/*
 * Queues one board's interrupt events per source and decides which may be delivered next. Raise
 * counts an event and wakes the interrupt thread, which calls BeginDeliveryLocked, runs the
 * dispatcher without the lock, then calls EndDeliveryLocked. Acknowledge clears the source's
 * raised flag, making its next event deliverable. All state is guarded by the thread's mutex, and
 * its condition variable signals each change that a waiter may depend on.
 */
#include "sim/bus/InterruptLine.h"

#include <cstdio>
#include <cstdlib>

#include "sim/bus/InterruptThread.h"

namespace sim {

InterruptLine::InterruptLine(InterruptThread& thread) : thread_(thread) {
    thread_.Attach(this);
}

InterruptLine::~InterruptLine() {
    std::unique_lock lock(thread_.Mutex());
    enabled_ = false;
    // On the interrupt thread the delivery in progress is the caller itself, so waiting for its
    // end would never finish.
    if (!thread_.OnThread()) thread_.Changed().wait(lock, [this] { return !dispatching_; });
    thread_.Detach(this);
}

bool InterruptLine::Enable(platform::InterruptDispatcher dispatcher, void* context) {
    std::lock_guard lock(thread_.Mutex());
    if (enabled_) return false;
    enabled_ = true;
    dispatcher_ = dispatcher;
    context_ = context;
    // No wake-up is needed: nothing is pending yet, because events raised while disabled are
    // dropped.
    thread_.StartLocked();
    return true;
}

bool InterruptLine::Disable() {
    std::unique_lock lock(thread_.Mutex());
    if (!enabled_) return false;
    enabled_ = false;
    // Undelivered events move to the dropped count before the queue is cleared.
    dropped_ += pendingTotal_;
    pendingTotal_ = 0;
    pending_.fill(0);
    raised_.fill(false);
    last_ = NONE;
    thread_.Changed().notify_all();
    if (!thread_.OnThread()) thread_.Changed().wait(lock, [this] { return !dispatching_; });
    return true;
}

bool InterruptLine::Enabled() const {
    std::lock_guard lock(thread_.Mutex());
    return enabled_;
}

void InterruptLine::Raise(uint32_t source) {
    if (source >= SOURCES) {
        std::fprintf(stderr, "sim: interrupt source %u beyond the board's %u\n", source, SOURCES);
        std::abort();
    }
    // Notified under the lock: once it is released the dispatcher may run, and it may take the
    // board away.
    std::lock_guard lock(thread_.Mutex());
    // Recorded even for a dropped event, so SourceLocked can still report it.
    latest_ = source;
    if (!enabled_) {
        ++dropped_;
        return;
    }
    ++pending_[source];
    ++pendingTotal_;
    thread_.Changed().notify_all();
}

bool InterruptLine::WaitIdle(std::chrono::milliseconds limit) {
    // The caller's own dispatch keeps dispatching_ true, so a wait here could only time out.
    if (thread_.OnThread()) return false;
    std::unique_lock lock(thread_.Mutex());
    return thread_.Changed().wait_for(lock, limit,
                                      [this] { return !dispatching_ && pendingTotal_ == 0; });
}

// Yields an index below SOURCES in each case, which lets Acknowledge use it unchecked.
uint32_t InterruptLine::SourceLocked() const {
    if (delivering_ != NONE) return delivering_;
    for (uint32_t s = 0; s < SOURCES; ++s) {
        if (raised_[s]) return s;
    }
    return latest_;
}

uint32_t InterruptLine::Source() const {
    std::lock_guard lock(thread_.Mutex());
    return SourceLocked();
}

void InterruptLine::Acknowledge() {
    std::lock_guard lock(thread_.Mutex());
    ++acknowledged_;
    const uint32_t source = SourceLocked();
    // A repeated acknowledgement during the same delivery is counted but changes nothing else.
    if (!raised_[source]) return;
    raised_[source] = false;
    thread_.Changed().notify_all();  // that source may be delivered again
}

// The next source after the latest delivered that has an event and is not awaiting its
// acknowledgement.
uint32_t InterruptLine::NextLocked() const {
    if (pendingTotal_ == 0) return NONE;
    // After source 5 the search runs from 6 round to 5 itself. After 255 the start is 256, which
    // the modulo wraps to 0.
    const uint32_t start = last_ == NONE ? 0 : last_ + 1;
    for (uint32_t i = 0; i < SOURCES; ++i) {
        const uint32_t s = (start + i) % SOURCES;
        if (pending_[s] != 0 && !raised_[s]) return s;
    }
    return NONE;
}

// Call only after ReadyLocked returned true under the same hold of the lock; otherwise NextLocked
// may return NONE, which is no valid index. The dispatcher and context are returned as copies for
// use after unlocking.
InterruptLine::Delivery InterruptLine::BeginDeliveryLocked() {
    const uint32_t source = NextLocked();
    --pending_[source];
    --pendingTotal_;
    raised_[source] = true;
    delivering_ = last_ = source;
    dispatching_ = true;
    return {dispatcher_, context_};
}

// Leaves raised_ alone, so a source not acknowledged by its dispatcher stays blocked.
void InterruptLine::EndDeliveryLocked() {
    dispatching_ = false;
    delivering_ = NONE;
    ++delivered_;
}

uint64_t InterruptLine::Delivered() const {
    std::lock_guard lock(thread_.Mutex());
    return delivered_;
}

uint64_t InterruptLine::Dropped() const {
    std::lock_guard lock(thread_.Mutex());
    return dropped_;
}

uint64_t InterruptLine::Acknowledged() const {
    std::lock_guard lock(thread_.Mutex());
    return acknowledged_;
}

uint64_t InterruptLine::Pending() const {
    std::lock_guard lock(thread_.Mutex());
    return pendingTotal_;
}

uint64_t InterruptLine::Unacknowledged() const {
    std::lock_guard lock(thread_.Mutex());
    uint64_t count = 0;
    // The source being delivered is left out, as its dispatcher may still acknowledge it.
    for (uint32_t s = 0; s < SOURCES; ++s) count += raised_[s] && s != delivering_;
    return count;
}

}  // namespace sim
