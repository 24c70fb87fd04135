#include "sim/board/BoardActivity.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "sim/board/Sequencer.h"
#include "sim/board/cores/PCIDMA.h"

namespace sim {

BoardActivity::~BoardActivity() {
    Stop();
}

void BoardActivity::Attach(Sequencer& sequencer, PCIDMA& engine) {
    sequencer_ = &sequencer;
    engine_ = &engine;
}

void BoardActivity::Start() {
    std::lock_guard lock(mutex_);
    started_ = true;
    if (manual_ || thread_.joinable()) return;
    stop_ = false;
    thread_ = std::thread([this] { Run(); });
}

void BoardActivity::Stop() {
    std::thread ending;
    {
        std::lock_guard lock(mutex_);
        started_ = false;
        stop_ = true;
        ending.swap(thread_);
    }
    changed_.notify_all();
    if (ending.joinable()) ending.join();
}

void BoardActivity::Wake() {
    {
        std::lock_guard lock(mutex_);
        woken_ = true;
    }
    changed_.notify_all();
}

// Stepping manually ends the thread but keeps the board's open state, so that leaving manual
// mode on an open board starts the thread again.
void BoardActivity::SetManual(bool manual) {
    std::thread ending;
    {
        std::lock_guard lock(mutex_);
        manual_ = manual;
        if (manual) {
            stop_ = true;
            ending.swap(thread_);
        } else if (started_ && !thread_.joinable()) {
            stop_ = false;
            thread_ = std::thread([this] { Run(); });
        }
    }
    changed_.notify_all();
    if (ending.joinable()) ending.join();
}

void BoardActivity::SetFast(bool fast) {
    fast_.store(fast);
    Wake();
}

bool BoardActivity::Manual() const {
    std::lock_guard lock(mutex_);
    return manual_;
}

void BoardActivity::Run() {
    std::unique_lock lock(mutex_);
    while (!stop_) {
        woken_ = false;
        lock.unlock();
        Clock::time_point wakeAt = Clock::time_point::max();
        const bool worked = WorkOrAbort(&wakeAt);
        lock.lock();
        if (worked || woken_ || stop_) continue;
        if (wakeAt == Clock::time_point::max()) {
            changed_.wait(lock, [this] { return woken_ || stop_; });
        } else {
            changed_.wait_until(lock, wakeAt, [this] { return woken_ || stop_; });
        }
    }
}

// A fault of the model (or of an attached echo source) ends the process with a clear message
// rather than leaving a board that silently stopped working.
bool BoardActivity::WorkOrAbort(Clock::time_point* wakeAt) {
    try {
        return Work(fast_.load(), wakeAt);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "sim: the board's activity failed: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "sim: the board's activity failed with an unknown exception\n");
    }
    std::abort();
}

// The engine first: a copy in flight delays the next trigger, as on the board, where the
// sequencer's next receive waits for buffer space.
bool BoardActivity::Work(bool ignoreTime, Clock::time_point* wakeAt) {
    std::lock_guard work(workMutex_);
    const Clock::time_point now = Clock::now();
    Clock::time_point engineWake = Clock::time_point::max();
    if (engine_->Run(now, &engineWake) == PCIDMA::Progress::Copied) return true;
    Clock::time_point sequencerWake = Clock::time_point::max();
    if (sequencer_->TryFire(now, ignoreTime, &sequencerWake)) return true;
    *wakeAt = std::min(engineWake, sequencerWake);
    return false;
}

void BoardActivity::DrainEngine() {
    Clock::time_point ignored;
    std::lock_guard work(workMutex_);
    while (engine_->Run(Clock::now(), &ignored) == PCIDMA::Progress::Copied) {
    }
}

uint64_t BoardActivity::Step(uint64_t triggers) {
    uint64_t fired = 0;
    DrainEngine();
    while (fired < triggers) {
        Clock::time_point ignored;
        {
            std::lock_guard work(workMutex_);
            if (!sequencer_->TryFire(Clock::now(), true, &ignored)) break;
        }
        ++fired;
        DrainEngine();
    }
    return fired;
}

}  // namespace sim
