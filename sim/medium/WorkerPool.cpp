/*
 * Run publishes a job under the mutex, wakes the workers and drains parts alongside them, then
 * waits until each part is counted as finished. With one thread there are no workers and the
 * caller does everything.
 */
#include "sim/medium/WorkerPool.h"

namespace sim {

WorkerPool::WorkerPool(uint32_t threads) {
    for (uint32_t i = 1; i < threads; ++i) workers_.emplace_back([this] { Serve(); });
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& worker : workers_) worker.join();
}

void WorkerPool::Run(uint32_t parts, const std::function<void(uint32_t)>& work) {
    uint64_t job;
    {
        std::lock_guard lock(mutex_);
        work_ = &work;
        parts_ = parts;
        next_ = 0;
        finished_ = 0;
        job = ++job_;
    }
    wake_.notify_all();
    Drain(job);
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return finished_ == parts_; });
    work_ = nullptr;
}

// Takes parts of job `job` until none is left.
void WorkerPool::Drain(uint64_t job) {
    std::unique_lock lock(mutex_);
    // The job number keeps a worker that wakes late from taking parts of a newer job under an old
    // number.
    while (job_ == job && next_ < parts_) {
        const uint32_t part = next_++;
        // Copied under the lock; the function outlives the call because Run waits for this part to
        // be counted.
        const auto* work = work_;
        lock.unlock();
        (*work)(part);
        lock.lock();
        if (++finished_ == parts_) done_.notify_all();
    }
}

void WorkerPool::Serve() {
    uint64_t seen = 0;
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return stopping_ || job_ != seen; });
        if (stopping_) return;
        seen = job_;
        lock.unlock();
        Drain(seen);
        lock.lock();
    }
}

}  // namespace sim
