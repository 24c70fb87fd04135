#pragma once

// A few threads that share out one job at a time with the calling thread: the echo synthesis
// keeps every core of the host busy.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace sim {

class WorkerPool {
public:
    // `threads` in all, the caller included (at least 1).
    explicit WorkerPool(uint32_t threads);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    uint32_t Threads() const { return static_cast<uint32_t>(workers_.size()) + 1; }
    // Calls work(part) for every part 0..parts-1, spread over the threads; returns when all are
    // done. One job at a time.
    void Run(uint32_t parts, const std::function<void(uint32_t)>& work);

private:
    void Serve();
    void Drain(uint64_t job);

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    const std::function<void(uint32_t)>* work_ = nullptr;
    uint64_t job_ = 0;
    uint32_t parts_ = 0;
    uint32_t next_ = 0;
    uint32_t finished_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace sim
