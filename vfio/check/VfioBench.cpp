// The VFIO platform's own costs: from a signal on the interrupt's eventfd to the dispatcher's
// call on the interrupt thread, and IOVA allocation in a fragmented domain.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <vector>

#include "vfio/InterruptThread.h"
#include "vfio/IovaAllocator.h"

namespace {

std::atomic<uint64_t> dispatched{0};

void Count(void*) {
    dispatched.fetch_add(1, std::memory_order_release);
}

// One interrupt at a time: signal, then wait until the dispatcher has run.
void BM_InterruptWakeUp(benchmark::State& state) {
    auto thread = vfio::InterruptThread::Create(&Count, nullptr, nullptr);
    thread->Start();
    const uint64_t one = 1;
    for (auto _ : state) {
        const uint64_t before = dispatched.load(std::memory_order_acquire);
        if (write(thread->EventFd(), &one, sizeof one) != sizeof one) state.SkipWithError("write");
        while (dispatched.load(std::memory_order_acquire) == before) {
        }
    }
    thread->Stop();
}
BENCHMARK(BM_InterruptWakeUp)->UseRealTime();

// Lock and unlock of one buffer while `range(0)` others of mixed sizes stay allocated.
void BM_IovaAllocateFree(benchmark::State& state) {
    constexpr uint64_t PAGE = 4096;
    vfio::IovaAllocator iova({{uint64_t{1} << 32, uint64_t{1} << 38}}, PAGE);
    std::vector<uint64_t> held;
    for (int64_t i = 0; i < state.range(0); ++i) {
        held.push_back(*iova.Allocate(PAGE * (1 + i % 7), false));
    }
    for (size_t i = 0; i < held.size(); i += 2) iova.Free(held[i]);  // holes everywhere
    for (auto _ : state) {
        const auto start = iova.Allocate(8 << 20, false);
        benchmark::DoNotOptimize(start);
        iova.Free(*start);
    }
}
BENCHMARK(BM_IovaAllocateFree)->Arg(16)->Arg(1024)->Arg(65536);

}  // namespace

BENCHMARK_MAIN();
