// Sustained acquisition on simulated boards: the sequencer receiving into DDR4 and the PCIe DMA
// engine replaying transfer programs into locked host buffers, as fast as the boards go, beside a
// memcpy of the same bytes and the boards' sample synthesis alone; the interrupt-to-callback
// latency; and 1, 2, 4 and 8 boards acquiring at once, each checked for its own data afterwards.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "IOstrel.h"
#include "Ostrel.h"
#include "datapath/PCIDMARegisters.h"
#include "module/BoardMap.h"
#include "sim/board/Board.h"
#include "sim/board/ReceiveData.h"
#include "sim/bus/SimBus.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t FIRINGS = 4;      // receives per frame
constexpr uint32_t BUFFERS = 4;      // host buffers, one frame each
constexpr uint32_t SAMPLES = 16384;  // rows per receive: 1 MiB
constexpr size_t RECEIVE_BYTES = size_t{SAMPLES} * sim::RECEIVE_ROW_BYTES;
constexpr size_t FRAME_BYTES = RECEIVE_BYTES * FIRINGS;  // 4 MiB
constexpr uint64_t FRAMES_PER_ITERATION = 16;
constexpr uint16_t MAP_ID = 0;

// CPU time of the whole process (every board's threads, the host's): what the acquisition costs
// regardless of how busy the machine is.
double ProcessCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

// Frames delivered on every board, for the host thread to wait on.
struct Delivered {
    std::mutex mutex;
    std::condition_variable changed;
    uint64_t frames = 0;

    void Add() {
        {
            std::lock_guard lock(mutex);
            ++frames;
        }
        changed.notify_all();
    }
    uint64_t WaitBeyond(uint64_t count) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return frames >= count; });
        return frames;
    }
};

// Leaves DDR4 as it is: the transport alone, without the boards' sample synthesis.
class NoEchoes : public sim::EchoSource {
public:
    void Fill(const sim::BoardModel&, const sim::ReceiveSetup&, int16_t*) override {}
};

uint32_t RxStartOf(uint32_t board) {
    return 5 + 7 * board;  // each board's data differs, so cross-talk shows
}

sim::ReceiveSetup SetupOf(uint32_t board, uint32_t entry) {
    sim::ReceiveSetup setup{};
    setup.entry = entry;
    setup.firing = entry % FIRINGS;
    setup.length = SAMPLES;
    setup.rxStart = RxStartOf(board);
    setup.decimation = 1;
    for (uint32_t r = 0; r < sim::RECEIVE_CHANNELS; ++r) setup.map[r] = static_cast<uint8_t>(r);
    return setup;
}

// One board acquiring continuously into its own host buffers, as a host that keeps up would: the
// receives raise no interrupt, each frame's transfer callback acknowledges the frame's receives
// and its transfer at once, and the board waits rather than overflow.
class Rig {
public:
    Rig(uint32_t index, Delivered& delivered) : index_(index), delivered_(delivered) {
        module_.reset(GetOstrel(index));
        for (uint32_t b = 0; b < BUFFERS; ++b) {
            buffers_.push_back(static_cast<uint8_t*>(std::aligned_alloc(4096, FRAME_BYTES)));
        }
        Program();
    }
    ~Rig() {
        module_.reset();
        for (uint8_t* buffer : buffers_) std::free(buffer);
    }
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    void Start() {
        module_->EnableSequencer(1);
        module_->EnableWaitOnReceiveOverflow();
        module_->EnableWaitOnTransferOverflow();
        module_->TriggerStart();
    }
    void Stop() {
        module_->TriggerStop();
        sim::Board& board = sim::Bus::Instance().GetBoard(index_);
        while (board.Peek(kaldo::board::DMA_BAR, kaldo::pcidma::WR_FIFO_COUNT) != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        board.WaitForInterrupts();
    }
    uint64_t Frames() const { return frames_.load(); }
    // Every buffer holds this board's own frame.
    bool Check() const {
        if (Frames() < BUFFERS) return false;
        std::vector<int16_t> expected(size_t{SAMPLES} * sim::RECEIVE_CHANNELS);
        for (uint32_t b = 0; b < BUFFERS; ++b) {
            for (uint32_t f = 0; f < FIRINGS; ++f) {
                sim::FillReceive(SetupOf(index_, b * FIRINGS + f), expected.data());
                if (std::memcmp(buffers_[b] + f * RECEIVE_BYTES, expected.data(), RECEIVE_BYTES))
                    return false;
            }
        }
        return true;
    }

private:
    void Program() {
        IOstrel& m = *module_;
        m.SetNumberOfFirings(FIRINGS);
        std::vector<uint8_t> map(32);
        for (uint32_t r = 0; r < 32; ++r) map[r] = static_cast<uint8_t>(r);
        m.SetRxChannelMapping(map, MAP_ID);
        m.ClearScheduledReceive();
        m.SetNTriggers(FIRINGS * BUFFERS);
        for (uint32_t b = 0; b < BUFFERS; ++b) {
            m.LockDMABuffer(buffers_[b], FRAME_BYTES, false);
            m.PrepareTransferRXBufferToHost(b, buffers_[b], FRAME_BYTES, b * FRAME_BYTES, false);
        }
        IOstrel* self = module_.get();
        for (uint32_t e = 0; e < FIRINGS * BUFFERS; ++e) {
            m.SetTrigger(1, false, static_cast<uint16_t>(e), false);
            m.ScheduleReceive(e, e * RECEIVE_BYTES, SAMPLES, RxStartOf(index_), 1, MAP_ID, {});
            if (e % FIRINGS == FIRINGS - 1) {
                m.ScheduleTransferRXBufferToHost(e, e / FIRINGS, [self, this] {
                    for (uint32_t f = 0; f < FIRINGS; ++f) self->SyncReceive();
                    self->SyncTransfer();
                    ++frames_;
                    delivered_.Add();
                });
            }
        }
        m.MarkEntriesAsReadyForReceive(0, FIRINGS * BUFFERS - 1);
        m.MarkEntriesAsReadyForTransfer(0, FIRINGS * BUFFERS - 1);
    }

    uint32_t index_;
    Delivered& delivered_;
    std::unique_ptr<IOstrel> module_;
    std::vector<uint8_t*> buffers_;
    std::atomic<uint64_t> frames_{0};
};

// Until every board has filled each of its buffers at least once.
void WaitUntilEveryBufferFilled(const std::vector<std::unique_ptr<Rig>>& rigs) {
    for (const auto& rig : rigs) {
        while (rig->Frames() < BUFFERS) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// The host's trapped register accesses (the interrupt handler's and the callbacks' syncs; the
// sequencer's replays are the board's own) per frame delivered since the log was cleared.
double HostTrapsPerFrame(Delivered& delivered, uint64_t framesAtStart) {
    const std::vector<sim::Access> accesses = sim::Bus::Instance().Accesses();
    uint64_t frames;
    {
        std::lock_guard lock(delivered.mutex);
        frames = delivered.frames - framesAtStart;
    }
    const auto host = std::count_if(accesses.begin(), accesses.end(),
                                    [](const sim::Access& a) { return !a.byBoard; });
    return frames == 0 ? 0.0 : static_cast<double>(host) / static_cast<double>(frames);
}

// state.range(0): boards; state.range(1): 1 with the boards' sample synthesis, 0 without.
void Acquisition(benchmark::State& state) {
    const auto boards = static_cast<uint32_t>(state.range(0));
    const bool synthesis = state.range(1) != 0;
    sim::Bus::Instance().Configure(boards);
    Delivered delivered;
    std::vector<std::unique_ptr<Rig>> rigs;
    for (uint32_t i = 0; i < boards; ++i) {
        if (!synthesis)
            sim::Bus::Instance().GetBoard(i).AttachEchoSource(std::make_shared<NoEchoes>());
        rigs.push_back(std::make_unique<Rig>(i, delivered));
    }
    for (auto& rig : rigs) rig->Start();
    WaitUntilEveryBufferFilled(rigs);  // DDR4 and host pages warm
    sim::Bus::Instance().ClearAccesses();
    uint64_t framesAtStart;
    {
        std::lock_guard lock(delivered.mutex);
        framesAtStart = delivered.frames;
    }
    const double cpuStart = ProcessCpuSeconds();
    for (auto _ : state) {
        const auto start = Clock::now();
        uint64_t target;
        {
            std::lock_guard lock(delivered.mutex);
            target = delivered.frames + FRAMES_PER_ITERATION;
        }
        delivered.WaitBeyond(target);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    const double cpu = ProcessCpuSeconds() - cpuStart;
    const double bytes =
        static_cast<double>(state.iterations() * FRAMES_PER_ITERATION * FRAME_BYTES);
    state.counters["bytes_per_cpu_second"] = benchmark::Counter(bytes / cpu);
    state.counters["traps_per_frame"] = HostTrapsPerFrame(delivered, framesAtStart);
    WaitUntilEveryBufferFilled(rigs);
    for (auto& rig : rigs) rig->Stop();
    if (synthesis) {
        uint32_t wrong = 0;
        for (auto& rig : rigs) wrong += rig->Check() ? 0 : 1;
        state.counters["boards_with_wrong_data"] = wrong;
        if (wrong != 0) state.SkipWithError("a board's buffers hold data that is not its own");
    }
    rigs.clear();
    state.SetBytesProcessed(
        static_cast<int64_t>(state.iterations() * FRAMES_PER_ITERATION * FRAME_BYTES));
}
BENCHMARK(Acquisition)
    ->ArgNames({"boards", "synthesis"})
    ->Args({1, 1})
    ->Args({1, 0})
    ->Args({2, 1})
    ->Args({4, 1})
    ->Args({8, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The same bytes as one iteration of Acquisition, copied by memcpy from one buffer to another.
void Memcpy(benchmark::State& state) {
    std::vector<uint8_t> from(FRAME_BYTES * BUFFERS, 0x5A), to(FRAME_BYTES * BUFFERS);
    for (auto _ : state) {
        for (uint64_t frame = 0; frame < FRAMES_PER_ITERATION; ++frame) {
            const size_t at = (frame % BUFFERS) * FRAME_BYTES;
            std::memcpy(to.data() + at, from.data() + at, FRAME_BYTES);
        }
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(
        static_cast<int64_t>(state.iterations() * FRAMES_PER_ITERATION * FRAME_BYTES));
}
BENCHMARK(Memcpy)->Unit(benchmark::kMillisecond);

// The boards' sample synthesis alone: the front-end data of the same frames.
void Synthesis(benchmark::State& state) {
    std::vector<int16_t> rows(size_t{SAMPLES} * sim::RECEIVE_CHANNELS);
    for (auto _ : state) {
        for (uint64_t frame = 0; frame < FRAMES_PER_ITERATION; ++frame) {
            for (uint32_t f = 0; f < FIRINGS; ++f) {
                sim::FillReceive(SetupOf(0, static_cast<uint32_t>(frame % BUFFERS) * FIRINGS + f),
                                 rows.data());
            }
            benchmark::DoNotOptimize(rows.data());
        }
    }
    state.SetBytesProcessed(
        static_cast<int64_t>(state.iterations() * FRAMES_PER_ITERATION * FRAME_BYTES));
}
BENCHMARK(Synthesis)->Unit(benchmark::kMillisecond);

// From the board raising its interrupt to the host's callback running on the board's interrupt
// thread (through the module's handler: IRQ_SOURCE read, acknowledge, log, queue).
void InterruptToCallback(benchmark::State& state) {
    sim::Bus::Instance().Configure(1);
    std::unique_ptr<IOstrel> module(GetOstrel(0));
    std::atomic<int64_t> calledAt{0};
    module->ScheduleReceive(0, 0, 1, 0, 1, 0, [&] {
        calledAt.store(Clock::now().time_since_epoch().count(), std::memory_order_release);
    });
    sim::Board& board = sim::Bus::Instance().GetBoard(0);
    std::vector<double> latencies;
    for (auto _ : state) {
        calledAt.store(0);
        const auto raised = Clock::now();
        board.RaiseInterrupt(1);
        while (calledAt.load(std::memory_order_acquire) == 0) std::this_thread::yield();
        const auto called = Clock::time_point(Clock::duration(calledAt.load()));
        const double us = std::chrono::duration<double, std::micro>(called - raised).count();
        latencies.push_back(us);
        state.SetIterationTime(us / 1e6);
    }
    board.WaitForInterrupts();
    module.reset();
    std::sort(latencies.begin(), latencies.end());
    auto at = [&](double q) { return latencies[static_cast<size_t>(q * (latencies.size() - 1))]; };
    state.counters["p50_us"] = at(0.50);
    state.counters["p99_us"] = at(0.99);
}
BENCHMARK(InterruptToCallback)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
