// Frames through the driver's whole path: host buffers, transfer programs, sequencer entries,
// callbacks, and the clean stop.
#include "ostrel/scan/Session.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>

#include "IOstrel.h"

namespace ostrel::scan {

namespace {

constexpr size_t PAGE = 4096;  // the DMA engine writes whole pages: host buffers are aligned
constexpr uint32_t MAX_BUFFERS = 8;
constexpr uint32_t MAX_ENTRIES = 16384;
constexpr auto SLICE = std::chrono::milliseconds(50);  // how soon a stop request is seen
// After the triggers stop, the sequencer still completes the entry it is on and may launch its
// transfer. The stop waits until no transfer has arrived for twice the longest an entry took
// (at least 10 ms), at most this long in all.
constexpr auto SETTLE_MIN = std::chrono::milliseconds(10);
constexpr auto SETTLE_LIMIT = std::chrono::seconds(5);

struct FreeBuffer {
    void operator()(uint8_t* p) const { std::free(p); }
};

struct HostBuffer {
    // Shared with the frames held out of it (HeldFrame::rows), which may outlive the session.
    std::shared_ptr<uint8_t> memory;
    bool locked = false;    // LockDMABuffer done
    bool prepared = false;  // its transfer program too
};

}  // namespace

struct Session::State {
    IOstrel& module;
    const Sequence sequence;  // a copy: the caller's may go
    const SessionSettings settings;
    std::vector<HostBuffer> buffers;
    bool started = false;
    bool stopped = false;
    std::atomic<bool> stopRequested{false};
    uint64_t taken = 0;
    uint32_t held = 0;  // frames taken with Hold and not handed back
    std::chrono::steady_clock::time_point start, lastFrame, lastArrival;

    // What the interrupt thread tells the host thread.
    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<std::chrono::steady_clock::time_point> queued;  // frames not yet taken
    uint64_t transfers = 0;                                    // transfer callbacks so far
    std::chrono::steady_clock::duration entryTime{};           // the longest an entry took so far
    std::atomic<uint64_t> receiveOverflows{0}, transferOverflows{0};

    State(IOstrel& m, const Sequence& s, SessionSettings settings)
        : module(m), sequence(s), settings(settings) {}

    void TransferDone() {
        {
            std::lock_guard lock(mutex);
            queued.push_back(std::chrono::steady_clock::now());
            ++transfers;
        }
        arrived.notify_all();
    }
    // Waits for the next frame as Next does and accounts for it; nothing when none is taken.
    std::optional<std::chrono::steady_clock::time_point> Take(std::chrono::milliseconds wait,
                                                              Session& session);
    void GiveBack();
    // The next frame's index, arrival and the overflow counts so far, in a Frame or HeldFrame.
    template <class F>
    void Describe(F& frame, std::chrono::steady_clock::time_point arrival) const {
        frame.arrival = arrival;
        frame.index = taken;
        frame.receiveOverflows = receiveOverflows;
        frame.transferOverflows = transferOverflows;
    }
    void Allocate();
    void Schedule();
    void Settle();
    void Release();
};

void Session::State::Allocate() {
    const size_t bytes = (sequence.FrameBytes() + PAGE - 1) / PAGE * PAGE;
    buffers.resize(settings.buffers);
    for (HostBuffer& buffer : buffers) {
        auto* memory = static_cast<uint8_t*>(std::aligned_alloc(PAGE, bytes));
        if (memory == nullptr) throw std::bad_alloc();
        buffer.memory.reset(memory, FreeBuffer{});
    }
}

// Entries of `buffers` frames: frame slot k's receives land one after the other in DDR4, and the
// last one's entry replays transfer program k into host buffer k.
void Session::State::Schedule() {
    const auto firings = static_cast<uint32_t>(sequence.firings.size());
    const uint32_t entries = settings.buffers * firings;
    const uint64_t frameBytes = sequence.FrameBytes();
    module.ResetCallbacks();
    module.ClearScheduledReceive();
    module.SetNTriggers(static_cast<uint16_t>(entries));
    for (uint32_t k = 0; k < settings.buffers; ++k) {
        uint8_t* memory = buffers[k].memory.get();
        module.LockDMABuffer(memory, frameBytes, false);
        buffers[k].locked = true;
        module.PrepareTransferRXBufferToHost(k, memory, frameBytes, k * frameBytes, false);
        buffers[k].prepared = true;
    }
    for (uint32_t n = 0; n < entries; ++n) {
        module.SetTrigger(settings.triggerPeriod, false, static_cast<uint16_t>(n), false);
        module.ScheduleReceive(n, n * sequence.ReceiveBytes(), sequence.samples, sequence.rxStart,
                               1, 0, {});
    }
    for (uint32_t k = 0; k < settings.buffers; ++k) {
        module.ScheduleTransferRXBufferToHost(k * firings + firings - 1, k,
                                              [this] { TransferDone(); });
    }
    module.RegisterReceiveOverflowCallback([this] { ++receiveOverflows; });
    module.RegisterTransferOverflowCallback([this] { ++transferOverflows; });
    module.MarkEntriesAsReadyForReceive(0, static_cast<uint16_t>(entries - 1));
    module.MarkEntriesAsReadyForTransfer(0, static_cast<uint16_t>(entries - 1));
}

// Waits until the transfers have stopped arriving: until none came for twice the longest time an
// entry took, so that a transfer launched by the entry the sequencer was on has landed and been
// told before the buffers go back.
void Session::State::Settle() {
    const auto quiet = std::max<std::chrono::steady_clock::duration>(
        SETTLE_MIN, 2 * std::max<std::chrono::steady_clock::duration>(
                            entryTime, std::chrono::microseconds(settings.triggerPeriod)));
    const auto limit = std::chrono::steady_clock::now() + SETTLE_LIMIT;
    std::unique_lock lock(mutex);
    for (uint64_t seen = transfers - 1; seen != transfers;) {
        seen = transfers;
        arrived.wait_until(lock, std::min(limit, std::chrono::steady_clock::now() + quiet),
                           [&] { return transfers != seen; });
        if (std::chrono::steady_clock::now() >= limit) break;
    }
}

// Takes the buffers back from the board, then frees them; the first driver error is rethrown
// once every buffer is handled.
void Session::State::Release() {
    std::exception_ptr failure;
    const uint64_t frameBytes = sequence.FrameBytes();
    for (uint32_t k = 0; k < buffers.size(); ++k) {
        HostBuffer& buffer = buffers[k];
        try {
            if (buffer.prepared) {
                module.ReleaseHostBuffer(buffer.memory.get(), frameBytes, k * frameBytes);
            } else if (buffer.locked) {
                module.ReleaseDMABuffer(buffer.memory.get());
            }
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
        buffer.locked = buffer.prepared = false;
    }
    buffers.clear();
    held = 0;
    if (failure) std::rethrow_exception(failure);
}

Session::Session(IOstrel& module, const Sequence& sequence, SessionSettings settings)
    : state_(std::make_unique<State>(module, sequence, settings)) {
    if (!sequence.Programmed() || sequence.firings.empty()) {
        throw std::invalid_argument("the sequence is not programmed");
    }
    if (settings.buffers < 2 || settings.buffers > MAX_BUFFERS) {
        throw std::invalid_argument("a session takes 2 to 8 host buffers");
    }
    if (settings.buffers * sequence.firings.size() > MAX_ENTRIES) {
        throw std::invalid_argument("the sequencer holds 16384 entries: too many firings");
    }
    // A sequencer entry holds a 32-bit DDR4 address.
    if (settings.buffers * sequence.FrameBytes() > (uint64_t{1} << 32)) {
        throw std::invalid_argument("the receives of the ring need more than 4 GiB of DDR4");
    }
    if (settings.triggerPeriod == 0 || settings.triggerPeriod > (1u << 20)) {
        throw std::invalid_argument("trigger period: 1 to 1048576 ticks");
    }
    CheckTriggerPeriod(sequence, settings.triggerPeriod);
    state_->Allocate();
    try {
        state_->Schedule();
    } catch (...) {
        try {
            module.ResetCallbacks();
            state_->Release();
        } catch (...) {  // the first failure is the one to report
        }
        throw;
    }
}

Session::~Session() {
    try {
        Stop();
    } catch (...) {  // a destructor never throws: the buffers are freed all the same
    }
}

void Session::Start() {
    State& s = *state_;
    if (s.started || s.stopped) throw std::logic_error("a session starts once");
    s.module.EnableSequencer(1);
    // Enabling the sequencer clears the wait-on-overflow bits: they are set after it.
    s.module.EnableWaitOnReceiveOverflow();
    s.module.EnableWaitOnTransferOverflow();
    s.start = s.lastFrame = std::chrono::steady_clock::now();
    s.started = true;
    s.module.TriggerStart();
}

std::optional<std::chrono::steady_clock::time_point> Session::State::Take(
    std::chrono::milliseconds wait, Session& session) {
    if (!started || stopped) return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    std::unique_lock lock(mutex);
    while (queued.empty() || stopRequested) {
        if (stopRequested) return std::nullopt;
        const auto now = std::chrono::steady_clock::now();
        if (now - lastFrame > settings.frameLimit) {
            lock.unlock();
            session.Stop();
            throw std::runtime_error(
                fmt::format("no frame from the board for {:g} s",
                            std::chrono::duration<double>(settings.frameLimit).count()));
        }
        if (now >= deadline) return std::nullopt;
        arrived.wait_until(lock,
                           std::min({deadline, now + SLICE, lastFrame + settings.frameLimit}));
    }
    const auto arrival = queued.front();
    queued.pop_front();
    const auto since = arrival - std::max(start, lastArrival);
    entryTime = std::max(entryTime, since / static_cast<long>(sequence.firings.size()));
    lastArrival = arrival;
    return arrival;
}

// The oldest frame's DDR4 areas and its host buffer are free for the board again.
void Session::State::GiveBack() {
    for (size_t i = 0; i < sequence.firings.size(); ++i) module.SyncReceive();
    module.SyncTransfer();
}

std::optional<Frame> Session::Next(std::chrono::milliseconds wait) {
    State& s = *state_;
    if (s.held > 0) throw std::logic_error("frames are held: hand them back before Next");
    const auto arrival = s.Take(wait, *this);
    if (!arrival) return std::nullopt;
    Frame frame;
    s.Describe(frame, *arrival);
    const auto* rows =
        reinterpret_cast<const int16_t*>(s.buffers[s.taken % s.buffers.size()].memory.get());
    frame.rows.assign(rows, rows + s.sequence.FrameValues());
    s.GiveBack();
    ++s.taken;
    s.lastFrame = std::chrono::steady_clock::now();
    return frame;
}

std::optional<HeldFrame> Session::Hold(std::chrono::milliseconds wait) {
    State& s = *state_;
    if (!s.stopped && s.held >= s.buffers.size()) {
        throw std::logic_error("every host buffer holds a frame: hand one back first");
    }
    const auto arrival = s.Take(wait, *this);
    if (!arrival) return std::nullopt;
    HeldFrame frame;
    s.Describe(frame, *arrival);
    frame.buffer = static_cast<uint32_t>(s.taken % s.buffers.size());
    const std::shared_ptr<uint8_t>& memory = s.buffers[frame.buffer].memory;
    frame.rows = std::shared_ptr<const int16_t>(memory, reinterpret_cast<int16_t*>(memory.get()));
    ++s.held;
    ++s.taken;
    s.lastFrame = std::chrono::steady_clock::now();
    return frame;
}

void Session::HandBack() {
    State& s = *state_;
    if (s.stopped) return;
    if (s.held == 0) throw std::logic_error("no frame is held");
    s.GiveBack();
    --s.held;
}

uint32_t Session::HeldFrames() const {
    return state_->held;
}

std::vector<const int16_t*> Session::HostBuffers() const {
    std::vector<const int16_t*> buffers;
    for (const HostBuffer& buffer : state_->buffers)
        buffers.push_back(reinterpret_cast<const int16_t*>(buffer.memory.get()));
    return buffers;
}

void Session::RequestStop() noexcept {
    state_->stopRequested.store(true, std::memory_order_relaxed);
}

bool Session::StopRequested() const noexcept {
    return state_->stopRequested.load(std::memory_order_relaxed);
}

void Session::Stop() {
    State& s = *state_;
    if (s.stopped) return;
    s.stopped = true;
    std::exception_ptr failure;
    try {
        if (s.started) {
            s.module.TriggerStop();
            s.Settle();
            s.module.WaitForPendingTransfers();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // No callback may reach this session once it is gone, whatever happened before.
    try {
        s.module.ResetCallbacks();
    } catch (...) {
        if (!failure) failure = std::current_exception();
    }
    try {
        s.Release();
    } catch (...) {
        if (!failure) failure = std::current_exception();
    }
    if (failure) std::rethrow_exception(failure);
}

SessionStats Session::Stats() const {
    const State& s = *state_;
    SessionStats stats;
    stats.frames = s.taken;
    stats.bytes = s.taken * s.sequence.FrameBytes();
    if (s.taken > 0) stats.seconds = std::chrono::duration<double>(s.lastFrame - s.start).count();
    stats.receiveOverflows = s.receiveOverflows;
    stats.transferOverflows = s.transferOverflows;
    return stats;
}

}  // namespace ostrel::scan
