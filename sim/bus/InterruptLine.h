#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "pcie/Platform.h"

namespace sim {

class InterruptThread;

// The interrupt of one board, as its FPGA holds it: a pending count per source, so that no event
// is lost however far behind the host is, and the sources delivered and not yet acknowledged. A
// source stays raised from its delivery until the host writes 1 to IRQ_SOURCE: no new interrupt
// of that source is delivered before then, while other sources still are. Among the sources that
// may be delivered the next one after the last delivered goes first, so none is starved. The
// bus's InterruptThread delivers them one at a time. Raise may be called from model code inside
// the fault handler: nothing here allocates.
class InterruptLine {
public:
    static constexpr uint32_t SOURCES = 256;  // source numbers IRQ_SOURCE can show

    explicit InterruptLine(InterruptThread& thread);
    ~InterruptLine();  // waits for a delivery in progress, unless on the interrupt thread
    InterruptLine(const InterruptLine&) = delete;
    InterruptLine& operator=(const InterruptLine&) = delete;

    // False when delivery is already enabled.
    bool Enable(platform::InterruptDispatcher dispatcher, void* context);
    // Drops the events not yet delivered and forgets the sources awaiting acknowledgement (the
    // next delivery starts again from source 0), then waits for a delivery in progress, unless
    // called from the interrupt thread itself. False when delivery was not enabled.
    bool Disable();
    bool Enabled() const;

    // One event of `source` (below SOURCES): pending until delivered. Dropped, and counted, only
    // while delivery is disabled: nobody listens then, and a stale event must not reach a
    // dispatcher enabled later.
    void Raise(uint32_t source);
    // True once nothing is pending and no delivery is in progress; false after `limit` (events of
    // a source never acknowledged stay pending), or at once on the interrupt thread.
    bool WaitIdle(std::chrono::milliseconds limit);

    // What IRQ_SOURCE reads: the source being delivered; between deliveries the lowest source
    // still awaiting its acknowledgement, or else the latest raised.
    uint32_t Source() const;
    // A write of 1 to IRQ_SOURCE: the source it reads is acknowledged.
    void Acknowledge();

    uint64_t Delivered() const;
    uint64_t Dropped() const;
    uint64_t Acknowledged() const;    // writes of 1 to IRQ_SOURCE
    uint64_t Pending() const;         // events raised and not yet delivered
    uint64_t Unacknowledged() const;  // sources whose dispatcher returned without acknowledging

private:
    friend class InterruptThread;
    struct Delivery {
        platform::InterruptDispatcher dispatcher;
        void* context;
    };
    static constexpr uint32_t NONE = SOURCES;

    // Under the interrupt thread's lock.
    bool ReadyLocked() const { return enabled_ && !dispatching_ && NextLocked() != NONE; }
    uint32_t NextLocked() const;
    Delivery BeginDeliveryLocked();
    void EndDeliveryLocked();
    uint32_t SourceLocked() const;

    InterruptThread& thread_;
    // Guarded by the interrupt thread's mutex.
    bool enabled_ = false;
    bool dispatching_ = false;
    platform::InterruptDispatcher dispatcher_ = nullptr;
    void* context_ = nullptr;
    std::array<uint64_t, SOURCES> pending_{};
    std::array<bool, SOURCES> raised_{};  // delivered and not yet acknowledged
    uint32_t delivering_ = NONE;
    uint32_t last_ = NONE;  // the latest delivered, where the next search starts
    uint32_t latest_ = 0;   // the latest raised
    uint64_t pendingTotal_ = 0;
    uint64_t delivered_ = 0;
    uint64_t dropped_ = 0;
    uint64_t acknowledged_ = 0;
};

}  // namespace sim
