#include "sim/bus/InterruptLine.h"

#include "sim/bus/InterruptThread.h"

namespace sim {

InterruptLine::InterruptLine(InterruptThread& thread) : thread_(thread) {
    thread_.Attach(this);
}

InterruptLine::~InterruptLine() {
    std::unique_lock lock(thread_.mutex_);
    enabled_ = false;
    if (!thread_.OnThread()) thread_.changed_.wait(lock, [this] { return !dispatching_; });
    thread_.Detach(this);
}

bool InterruptLine::Enable(platform::InterruptDispatcher dispatcher, void* context) {
    std::lock_guard lock(thread_.mutex_);
    if (enabled_) return false;
    enabled_ = true;
    dispatcher_ = dispatcher;
    context_ = context;
    thread_.StartLocked();
    return true;
}

bool InterruptLine::Disable() {
    std::unique_lock lock(thread_.mutex_);
    if (!enabled_) return false;
    enabled_ = false;
    dropped_ += count_;
    count_ = 0;
    thread_.changed_.notify_all();
    if (!thread_.OnThread()) thread_.changed_.wait(lock, [this] { return !dispatching_; });
    return true;
}

bool InterruptLine::Enabled() const {
    std::lock_guard lock(thread_.mutex_);
    return enabled_;
}

void InterruptLine::Raise(uint32_t source) {
    {
        std::lock_guard lock(thread_.mutex_);
        if (!dispatching_) source_.store(source);
        if (!enabled_ || count_ == QUEUE_CAPACITY) {
            ++dropped_;
            return;
        }
        queue_[(head_ + count_) % QUEUE_CAPACITY] = source;
        ++count_;
    }
    thread_.changed_.notify_all();
}

bool InterruptLine::WaitIdle(std::chrono::milliseconds limit) {
    if (thread_.OnThread()) return false;
    std::unique_lock lock(thread_.mutex_);
    return thread_.changed_.wait_for(lock, limit, [this] { return count_ == 0 && !dispatching_; });
}

uint64_t InterruptLine::Delivered() const {
    std::lock_guard lock(thread_.mutex_);
    return delivered_;
}

uint64_t InterruptLine::Dropped() const {
    std::lock_guard lock(thread_.mutex_);
    return dropped_;
}

uint32_t InterruptLine::PopLocked() {
    const uint32_t source = queue_[head_];
    head_ = (head_ + 1) % QUEUE_CAPACITY;
    --count_;
    return source;
}

}  // namespace sim
