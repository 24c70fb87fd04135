#include "sim/bus/InterruptThread.h"

#include <algorithm>

#include "sim/bus/InterruptLine.h"

namespace sim {

InterruptThread::~InterruptThread() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    if (!thread_.joinable()) return;
    if (OnThread()) {
        thread_.detach();  // a dispatcher that takes its own board away ends with it
    } else {
        thread_.join();
    }
}

void InterruptThread::Attach(InterruptLine* line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(line);
}

void InterruptThread::Detach(InterruptLine* line) {
    std::erase(lines_, line);
    nextLine_ = 0;
}

void InterruptThread::StartLocked() {
    if (thread_.joinable()) return;
    thread_ = std::thread([this] { Run(); });
}

bool InterruptThread::AttachedLocked(const InterruptLine* line) const {
    return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
}

InterruptLine* InterruptThread::NextReadyLocked() {
    for (size_t i = 0; i < lines_.size(); ++i) {
        InterruptLine* line = lines_[(nextLine_ + i) % lines_.size()];
        if (line->ReadyLocked()) {
            nextLine_ = (nextLine_ + i + 1) % lines_.size();
            return line;
        }
    }
    return nullptr;
}

void InterruptThread::Run() {
    id_.store(std::this_thread::get_id());
    std::unique_lock lock(mutex_);
    while (!stop_) {
        InterruptLine* line = NextReadyLocked();
        if (line == nullptr) {
            changed_.wait(lock);
            continue;
        }
        const uint32_t source = line->PopLocked();
        line->dispatching_ = true;
        line->source_.store(source);
        const platform::InterruptDispatcher dispatcher = line->dispatcher_;
        void* const context = line->context_;
        lock.unlock();
        dispatcher(context);
        lock.lock();
        // The dispatcher may have taken the board off the bus (it is not waited for here).
        if (AttachedLocked(line)) {
            line->dispatching_ = false;
            ++line->delivered_;
        }
        changed_.notify_all();
    }
}

}  // namespace sim
