/*
 * Runs a programmed sequence as a ring of two frame slots and hands each arriving frame to a
 * consumer on the calling thread. Schedule ties sequencer entries, DDR4 areas and host buffers
 * together once, and the sequencer then goes round them while the host waits, consumes and gives
 * the entries back. The interrupt thread and the host share only the Events object. The buffers
 * and Events live in Acquire, so Stop has to take both away from the board before Acquire returns
 * or throws.
 */
#include "acquisition/Acquisition.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "IOstrel.h"

namespace acquisition {

namespace {

constexpr uint32_t SLOTS = 2;             // host buffers: one filling while the other is read
constexpr uint32_t TRIGGER_PERIOD = 100;  // sequencer ticks (microseconds) between firings
// Limits the wait for one frame, not the whole run.
constexpr auto FRAME_LIMIT = std::chrono::seconds(120);
constexpr size_t PAGE = 4096;

// Memory from std::aligned_alloc has to go back through free, not delete.
struct FreeBuffer {
    void operator()(uint8_t* p) const { std::free(p); }
};
using HostBuffer = std::unique_ptr<uint8_t, FreeBuffer>;

// What the interrupt thread tells the host thread.
struct Events {
    std::mutex mutex;
    std::condition_variable changed;
    uint64_t transfers = 0;
    std::atomic<uint64_t> receiveOverflows{0};
    std::atomic<uint64_t> transferOverflows{0};

    // The count changes under the mutex so that a waiter cannot miss it between its check and its
    // sleep. Notifying after the unlock lets the woken thread take the mutex at once.
    void TransferDone() {
        {
            std::lock_guard lock(mutex);
            ++transfers;
        }
        changed.notify_all();
    }
    // The count is cumulative since the start, so a transfer that finished before the call
    // satisfies it without waiting. Returns false when the limit passes first.
    bool WaitForTransfers(uint64_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, FRAME_LIMIT, [&] { return transfers >= count; });
    }
};

// Entries of two frames: frame slot k's receives land one after the other in DDR4 and the last
// one's entry replays transfer program k into host buffer k.
void Schedule(IOstrel& module, const Sequence& sequence, HostBuffer* buffers, Events& events) {
    // With 3 firings there are 6 entries: 0 to 2 fill slot 0, 3 to 5 fill slot 1, and entries 2
    // and 5 start the transfers. The sequence needs at least one firing, and twice their number
    // has to fit 16 bits.
    const auto firings = static_cast<uint32_t>(sequence.firings.size());
    const uint32_t entries = SLOTS * firings;
    module.ResetCallbacks();
    module.ClearScheduledReceive();
    module.SetNTriggers(static_cast<uint16_t>(entries));
    for (uint32_t k = 0; k < SLOTS; ++k) {
        module.LockDMABuffer(buffers[k].get(), sequence.FrameBytes(), false);
        module.PrepareTransferRXBufferToHost(k, buffers[k].get(), sequence.FrameBytes(),
                                             k * sequence.FrameBytes(), false);
    }
    for (uint32_t n = 0; n < entries; ++n) {
        module.SetTrigger(TRIGGER_PERIOD, false, static_cast<uint16_t>(n), false);
        // Entry n writes at n * ReceiveBytes, while transfer k reads from k * FrameBytes; the two
        // agree only as long as FrameBytes is firings times ReceiveBytes.
        module.ScheduleReceive(n, n * sequence.ReceiveBytes(), sequence.samples, 0, 1, 0, {});
    }
    for (uint32_t k = 0; k < SLOTS; ++k) {
        module.ScheduleTransferRXBufferToHost(k * firings + firings - 1, k,
                                              [&events] { events.TransferDone(); });
    }
    module.RegisterReceiveOverflowCallback([&events] { ++events.receiveOverflows; });
    module.RegisterTransferOverflowCallback([&events] { ++events.transferOverflows; });
    module.MarkEntriesAsReadyForReceive(0, static_cast<uint16_t>(entries - 1));
    module.MarkEntriesAsReadyForTransfer(0, static_cast<uint16_t>(entries - 1));
}

// Stops the triggers, lets the last transfer finish and takes the buffers back from the board.
void Stop(IOstrel& module, const Sequence& sequence, HostBuffer* buffers) {
    module.TriggerStop();
    module.WaitForPendingTransfers();
    // The callbacks refer to Acquire's local Events, so they are removed before it goes, but only
    // after the pending transfers have finished.
    module.ResetCallbacks();
    for (uint32_t k = 0; k < SLOTS; ++k) {
        module.ReleaseHostBuffer(buffers[k].get(), sequence.FrameBytes(),
                                 k * sequence.FrameBytes());
    }
}

}  // namespace

AcquireResult Acquire(IOstrel& module, const Sequence& sequence, uint32_t frames,
                      const FrameConsumer& consumer) {
    // aligned_alloc wants a size that is a multiple of the alignment: 10000 bytes become 3 pages,
    // 12288 bytes.
    const size_t bytes = (sequence.FrameBytes() + PAGE - 1) / PAGE * PAGE;
    HostBuffer buffers[SLOTS];
    for (auto& buffer : buffers) {
        buffer.reset(static_cast<uint8_t*>(std::aligned_alloc(PAGE, bytes)));
        if (!buffer) throw std::bad_alloc();
    }
    Events events;
    Schedule(module, sequence, buffers, events);
    module.EnableSequencer(1);
    module.EnableWaitOnReceiveOverflow();
    module.EnableWaitOnTransferOverflow();
    const auto start = std::chrono::steady_clock::now();
    module.TriggerStart();
    AcquireResult result;
    try {
        for (uint32_t frame = 0; frame < frames; ++frame) {
            if (!events.WaitForTransfers(frame + 1)) {
                // The text repeats FRAME_LIMIT; change both together.
                throw std::runtime_error("no frame from the board for 120 s");
            }
            // Frames alternate between the buffers: frame 4 is in buffer 0, frame 5 in buffer 1.
            consumer(frame, reinterpret_cast<const int16_t*>(buffers[frame % SLOTS].get()));
            // One SyncReceive for each receive of the frame and one SyncTransfer for its transfer,
            // only after the consumer is done with the buffer.
            for (size_t i = 0; i < sequence.firings.size(); ++i) module.SyncReceive();
            module.SyncTransfer();
            ++result.frames;
        }
    } catch (...) {
        // Also reached when the consumer throws: the board has to let go of the buffers before
        // unwinding frees them.
        Stop(module, sequence, buffers);
        throw;
    }
    // Taken before Stop, so that the wait for pending transfers does not count as acquisition
    // time.
    result.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    Stop(module, sequence, buffers);
    result.bytes = uint64_t{result.frames} * sequence.FrameBytes();
    result.receiveOverflows = events.receiveOverflows;
    result.transferOverflows = events.transferOverflows;
    return result;
}

}  // namespace acquisition
