#pragma once

// A sequence as a host programs it through IOstrel: frames of firings, one host buffer per frame,
// each entry receiving into its own place in DDR4 and the last entry of a frame transferring the
// whole frame into its buffer. The expected bytes follow the board's documented data layout,
// computed here on their own rather than by the simulator's code.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "ModuleFixture.h"

namespace acquisition {

// Page-aligned host memory.
struct HostBuffer {
    explicit HostBuffer(size_t size)
        : size(size),
          bytes(static_cast<uint8_t*>(std::aligned_alloc(4096, (size + 4095) / 4096 * 4096))) {
        std::memset(bytes, 0xEE, size);
    }
    ~HostBuffer() { std::free(bytes); }
    HostBuffer(const HostBuffer&) = delete;
    HostBuffer& operator=(const HostBuffer&) = delete;
    size_t size;
    uint8_t* bytes;
};

struct Plan {
    uint32_t firings = 4;    // entries per frame; the TX firing count
    uint32_t buffers = 4;    // frames, one host buffer each
    uint32_t samples = 256;  // rows per receive
    uint32_t period = 1000;  // sequencer ticks between triggers
    uint32_t rxStart = 5;
    uint32_t decimation = 2;
    bool testPatterns = false;
    uint32_t Entries() const { return firings * buffers; }
    size_t ReceiveBytes() const { return size_t{samples} * 64; }
    size_t FrameBytes() const { return ReceiveBytes() * firings; }
};

constexpr uint16_t MAP_ID = 3;

// A scrambled map: output channel r carries input (7r + 3) mod 40, so some outputs are unconnected.
inline std::vector<uint8_t> ScrambledMap() {
    std::vector<uint8_t> map(32);
    for (uint32_t r = 0; r < 32; ++r) map[r] = static_cast<uint8_t>((7 * r + 3) % 40);
    return map;
}

// The value the board delivers for output channel r (front-end input `input`), output sample i
// of an entry.
inline int16_t Expected(const Plan& plan, uint32_t entry, uint32_t i, uint32_t input) {
    if (input >= 32) return 0;
    const uint32_t s = plan.rxStart + i * plan.decimation;
    if (plan.testPatterns) return static_cast<int16_t>((s + input) % 16384);
    const uint32_t firing = entry % plan.firings;
    return static_cast<int16_t>(static_cast<int32_t>((firing * 131 + input * 17 + s) % 16384) -
                                8192);
}

// The receive of `entry` as rows of 32 little-endian int16.
inline std::vector<int16_t> ExpectedReceive(const Plan& plan, uint32_t entry) {
    const std::vector<uint8_t> map = ScrambledMap();
    std::vector<int16_t> rows(size_t{plan.samples} * 32);
    for (uint32_t i = 0; i < plan.samples; ++i) {
        for (uint32_t r = 0; r < 32; ++r)
            rows[size_t{i} * 32 + r] = Expected(plan, entry, i, map[r]);
    }
    return rows;
}

// What the callbacks saw, filled on the interrupt thread.
struct Events {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<uint32_t> receives;   // entry of each receive callback
    std::vector<uint32_t> transfers;  // buffer of each transfer callback
    std::vector<bool> framesInPlace;  // per transfer callback
    uint64_t receiveOverflows = 0;
    uint64_t transferOverflows = 0;

    template <class Predicate>
    bool WaitFor(Predicate done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, [&] { return done(*this); });
    }
};

class AcquisitionTest : public ModuleTest {
protected:
    // Programs the sequence, prepares the transfers and arms the callbacks. `onReceive` and
    // `onTransfer` run on the interrupt thread after the event is recorded. A transfer callback
    // checks its frame unless `checkFrames` is false: a host that lets the board lap it without
    // waiting reads buffers the engine may be writing again.
    void Program(const Plan& plan, std::function<void(uint32_t)> onReceive,
                 std::function<void(uint32_t)> onTransfer, bool checkFrames = true) {
        this->plan = plan;
        for (uint32_t b = 0; b < plan.buffers; ++b) {
            buffers.push_back(std::make_unique<HostBuffer>(plan.FrameBytes()));
        }
        module->ResetCallbacks();
        module->SetNumberOfFirings(static_cast<uint16_t>(plan.firings));
        module->SetRxChannelMapping(ScrambledMap(), MAP_ID);
        if (plan.testPatterns) {
            module->EnableTestPatterns();
        } else {
            module->DisableTestPatterns();
        }
        module->ClearScheduledReceive();
        module->SetNTriggers(static_cast<uint16_t>(plan.Entries()));
        for (uint32_t b = 0; b < plan.buffers; ++b) {
            module->LockDMABuffer(buffers[b]->bytes, plan.FrameBytes(), false);
            module->PrepareTransferRXBufferToHost(b, buffers[b]->bytes, plan.FrameBytes(),
                                                  b * plan.FrameBytes(), false);
        }
        for (uint32_t e = 0; e < plan.Entries(); ++e) {
            module->SetTrigger(plan.period, false, static_cast<uint16_t>(e), false);
            module->ScheduleReceive(e, e * plan.ReceiveBytes(), plan.samples, plan.rxStart,
                                    plan.decimation, MAP_ID, [this, e, onReceive] {
                                        Record([&](Events& ev) { ev.receives.push_back(e); });
                                        if (onReceive) onReceive(e);
                                    });
            if (e % plan.firings == plan.firings - 1) {
                const uint32_t b = e / plan.firings;
                module->ScheduleTransferRXBufferToHost(e, b, [this, b, onTransfer, checkFrames] {
                    const bool inPlace = !checkFrames || FrameInPlace(b);
                    Record([&](Events& ev) {
                        ev.transfers.push_back(b);
                        ev.framesInPlace.push_back(inPlace);
                    });
                    if (onTransfer) onTransfer(b);
                });
            }
        }
        module->RegisterReceiveOverflowCallback(
            [this] { Record([](Events& ev) { ++ev.receiveOverflows; }); });
        module->RegisterTransferOverflowCallback(
            [this] { Record([](Events& ev) { ++ev.transferOverflows; }); });
        module->MarkEntriesAsReadyForReceive(0, static_cast<uint16_t>(plan.Entries() - 1));
        module->MarkEntriesAsReadyForTransfer(0, static_cast<uint16_t>(plan.Entries() - 1));
    }

    // One frame of one entry into one buffer, running.
    void StartOneEntry() {
        Plan one;
        one.firings = 1;
        one.buffers = 1;
        Program(one, {}, {}, false);
        module->EnableSequencer(1);
        module->TriggerStart();
    }

    // Every byte of buffer b is the frame of entries b * firings ...
    bool FrameInPlace(uint32_t b) const {
        for (uint32_t f = 0; f < plan.firings; ++f) {
            const uint32_t entry = b * plan.firings + f;
            const std::vector<int16_t> expected = ExpectedReceive(plan, entry);
            if (std::memcmp(buffers[b]->bytes + f * plan.ReceiveBytes(), expected.data(),
                            plan.ReceiveBytes()) != 0) {
                return false;
            }
        }
        return true;
    }

    template <class Change>
    void Record(Change change) {
        {
            std::lock_guard lock(events.mutex);
            change(events);
        }
        events.changed.notify_all();
    }

    sim::Board& Board() { return bus.GetBoard(0); }

    Plan plan;
    std::vector<std::unique_ptr<HostBuffer>> buffers;
    Events events;
};

}  // namespace acquisition
