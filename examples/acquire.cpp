// Acquires frames of echo data from board 0: one plane-wave firing on all 128 elements, received
// on the 32 elements in the middle of the array. The sequencer runs a ring of two entries by
// itself; each entry's receive lands in the board's DDR4 and is moved by DMA into one of two
// page-aligned host buffers, and the interrupt thread's transfer callback tells the host thread
// that a frame is in place. The host reads the frame, then gives both halves back to the board.
//
// Built with CMake: find_package(Ostrel), target_link_libraries(... Ostrel::Ostrel).
#include <ostrel/Ostrel.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <vector>

namespace {

constexpr uint32_t FRAMES = 8;
constexpr uint32_t ENTRIES = 2;           // sequencer entries in the ring, one host buffer each
constexpr uint32_t SAMPLES = 1024;        // rows per receive: about 31 us, 24 mm of depth
constexpr uint32_t CHANNELS = 32;         // int16 channels in a row
constexpr uint32_t TRIGGER_PERIOD = 200;  // microseconds from one firing to the next
constexpr size_t FRAME_BYTES = SAMPLES * CHANNELS * sizeof(int16_t);  // whole 4 KiB pages

// What the interrupt thread tells the host thread.
struct Frames {
    std::mutex mutex;
    std::condition_variable arrived;
    uint32_t count = 0;
    std::atomic<uint32_t> overflows{0};

    void Arrived() {
        {
            std::lock_guard lock(mutex);
            ++count;
        }
        arrived.notify_all();
    }
    bool WaitFor(uint32_t n) {
        std::unique_lock lock(mutex);
        return arrived.wait_for(lock, std::chrono::seconds(30), [&] { return count >= n; });
    }
};

// One firing: every element at once (a plane wave straight down), 5 MHz, one period.
void ProgramFiring(IOstrel& module) {
    module.SetNumberOfFirings(1);
    for (int e = 0; e < 128; ++e) module.SetTxDelay(static_cast<uint8_t>(e), 0.0f, 0);
    module.SetTxFreqency(5e6f, 0);
    module.SetTxHalfPeriods(2, 0);
    module.SetTxInvert(0, 0);
    module.SetTxAperture(0, 128, 0);
    module.SetRxAperture(48, CHANNELS, 0);
    std::vector<uint8_t> identity(CHANNELS);
    for (uint8_t r = 0; r < CHANNELS; ++r) identity[r] = r;
    module.SetRxChannelMapping(identity, 0);
}

// Entry k receives into DDR4 at k frames and replays transfer program k into host buffer k.
void Schedule(IOstrel& module, uint8_t* const* buffers, Frames& frames) {
    module.ResetCallbacks();
    module.ClearScheduledReceive();
    module.SetNTriggers(ENTRIES);
    for (uint32_t k = 0; k < ENTRIES; ++k) {
        module.LockDMABuffer(buffers[k], FRAME_BYTES, false);
        module.PrepareTransferRXBufferToHost(k, buffers[k], FRAME_BYTES, k * FRAME_BYTES, false);
        module.SetTrigger(TRIGGER_PERIOD, false, static_cast<uint16_t>(k), false);
        module.ScheduleReceive(k, k * FRAME_BYTES, SAMPLES, 0, 1, 0, {});
        module.ScheduleTransferRXBufferToHost(k, k, [&frames] { frames.Arrived(); });
    }
    module.RegisterReceiveOverflowCallback([&frames] { ++frames.overflows; });
    module.MarkEntriesAsReadyForReceive(0, ENTRIES - 1);
    module.MarkEntriesAsReadyForTransfer(0, ENTRIES - 1);
}

// Stops the triggers, lets the last transfer finish, and takes the buffers back from the board
// before they are freed.
void Stop(IOstrel& module, uint8_t* const* buffers) {
    module.TriggerStop();
    module.WaitForPendingTransfers();
    module.ResetCallbacks();
    for (uint32_t k = 0; k < ENTRIES; ++k)
        module.ReleaseHostBuffer(buffers[k], FRAME_BYTES, k * FRAME_BYTES);
}

int Peak(const int16_t* samples) {
    int peak = 0;
    for (size_t i = 0; i < SAMPLES * CHANNELS; ++i) peak = std::max(peak, std::abs(samples[i]));
    return peak;
}

void Acquire(IOstrel& module) {
    // The DMA engine writes whole pages: host buffers are page aligned.
    std::unique_ptr<uint8_t, decltype(&std::free)> storage[ENTRIES] = {
        {static_cast<uint8_t*>(std::aligned_alloc(4096, FRAME_BYTES)), &std::free},
        {static_cast<uint8_t*>(std::aligned_alloc(4096, FRAME_BYTES)), &std::free}};
    uint8_t* buffers[ENTRIES] = {storage[0].get(), storage[1].get()};
    if (buffers[0] == nullptr || buffers[1] == nullptr) throw std::bad_alloc();
    Frames frames;
    uint32_t taken = 0;
    try {
        Schedule(module, buffers, frames);
        module.EnableSequencer(1);
        // The board waits rather than overwrite data the host has not taken yet.
        module.EnableWaitOnReceiveOverflow();
        module.EnableWaitOnTransferOverflow();
        module.TriggerStart();
        for (; taken < FRAMES && frames.WaitFor(taken + 1); ++taken) {
            const auto* rows = reinterpret_cast<const int16_t*>(buffers[taken % ENTRIES]);
            std::printf("Frame %u: peak |sample| %d\n", taken, Peak(rows));
            module.SyncReceive();  // the entry's DDR4 area and host buffer are free again
            module.SyncTransfer();
        }
    } catch (...) {
        Stop(module, buffers);
        throw;
    }
    Stop(module, buffers);
    if (taken < FRAMES) throw std::runtime_error("the board stopped delivering frames");
    std::printf("Acquired %u frames (%zu KiB), %u receive overflows\n", taken,
                taken * FRAME_BYTES / 1024, frames.overflows.load());
}

}  // namespace

int main() {
    try {
        std::unique_ptr<IOstrel> module(GetOstrel(0));
        for (int step = 1; step <= 4; ++step) module->Initialize(step);
        ProgramFiring(*module);
        Acquire(*module);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "acquire: %s\n", e.what());
        return 1;
    }
    return 0;
}
