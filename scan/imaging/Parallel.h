#pragma once

// Work spread over threads: `count` items handed out one at a time from a shared counter, so a
// slow item (a column with many shots) never leaves the other threads idle.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace imaging {

// Threads to use for `requested`: 0 means one per hardware thread.
inline unsigned Workers(unsigned requested) {
    return requested > 0 ? requested : std::max(1u, std::thread::hardware_concurrency());
}

// Calls work(worker, item) for every item below `count`, on `workers` threads (the caller's
// among them); `worker` (0 .. workers - 1) lets each thread keep its own scratch space.
template <typename Work>
void ParallelFor(uint32_t count, unsigned workers, Work&& work) {
    std::atomic<uint32_t> next{0};
    auto run = [&](unsigned worker) {
        for (uint32_t item = next++; item < count; item = next++) work(worker, item);
    };
    workers = std::min<unsigned>(workers, std::max<uint32_t>(count, 1));
    std::vector<std::jthread> helpers;
    for (unsigned worker = 1; worker < workers; ++worker) helpers.emplace_back(run, worker);
    run(0);
}

}  // namespace imaging
