#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "pcie/Platform.h"

namespace sim {

class InterruptThread;

// The interrupt of one board: the sources raised and not yet delivered, and the dispatcher that
// the driver enabled. The bus's InterruptThread delivers them one at a time. Raise is called from
// model code inside the fault handler, so the queue is a fixed ring and raising never allocates.
class InterruptLine {
public:
    static constexpr size_t QUEUE_CAPACITY = 4096;

    explicit InterruptLine(InterruptThread& thread);
    ~InterruptLine();  // waits for a delivery in progress, unless on the interrupt thread
    InterruptLine(const InterruptLine&) = delete;
    InterruptLine& operator=(const InterruptLine&) = delete;

    // False when delivery is already enabled.
    bool Enable(platform::InterruptDispatcher dispatcher, void* context);
    // Drops the sources not yet delivered and waits for a delivery in progress, unless called
    // from the interrupt thread itself. False when delivery was not enabled.
    bool Disable();
    bool Enabled() const;

    // Queues one interrupt; dropped (and counted) while delivery is disabled or the queue is full.
    void Raise(uint32_t source);
    // True once nothing is queued and no delivery is in progress; false after `limit`, or at once
    // on the interrupt thread.
    bool WaitIdle(std::chrono::milliseconds limit);

    // What IRQ_SOURCE reads: the source being delivered; between deliveries the latest raised.
    uint32_t Source() const { return source_.load(); }
    void Acknowledge() { acknowledged_.fetch_add(1); }

    uint64_t Delivered() const;
    uint64_t Dropped() const;
    uint64_t Acknowledged() const { return acknowledged_.load(); }

private:
    friend class InterruptThread;
    bool ReadyLocked() const { return enabled_ && count_ > 0 && !dispatching_; }
    uint32_t PopLocked();

    InterruptThread& thread_;
    // Guarded by the interrupt thread's mutex.
    bool enabled_ = false;
    bool dispatching_ = false;
    platform::InterruptDispatcher dispatcher_ = nullptr;
    void* context_ = nullptr;
    std::array<uint32_t, QUEUE_CAPACITY> queue_{};
    size_t head_ = 0;
    size_t count_ = 0;
    uint64_t delivered_ = 0;
    uint64_t dropped_ = 0;

    std::atomic<uint32_t> source_{0};
    std::atomic<uint64_t> acknowledged_{0};
};

}  // namespace sim
