#pragma once

#include <atomic>
#include <chrono>
#include <functional>

#include "sim/board/RegisterFile.h"

namespace sim {

class FaultRecord;

// The control and status port of the mSGDMA dispatcher that writes received data into DDR4, with
// no transfer in flight and its descriptor and response buffers empty. Setting the stop bit
// stops the dispatcher after a while (status "stopped"); clearing it resumes. Writing the reset
// bit starts a reset ("resetting") that ends after a while, and like the core's reset it returns
// the dispatcher to its reset state: control 0, so no longer stopped, and no pending interrupt.
class MSGDMA : public RegisterFile {
public:
    static constexpr uint64_t WINDOW = 0x20;
    using Duration = std::chrono::nanoseconds;

    MSGDMA(uint32_t bar, uint64_t base, FaultRecord& faults);

    void SetTimes(Duration stop, Duration reset);
    void SetNeverStops(bool never);
    void SetNeverLeavesReset(bool never);
    // Fault: the next receive stops halfway and the dispatcher stays busy until it is reset.
    void SetStallsMidReceive(bool stalls);
    // Called under the core's lock whenever the host writes the reset bit.
    void OnReset(std::function<void()> reset);

    // The receive path, asked by the sequencer: whether a receive may start now (not stopped,
    // not resetting, not stalled); whether this receive stalls halfway (the fault fires); the end
    // of a receive, which raises the interrupt flag; whether the interrupt is enabled.
    bool Accepts() const;
    bool StallsNow();
    void ReceiveDone();
    // Status busy also shows while the sequencer works on an entry: from before it looks at its
    // controls until the entry's transfer is launched.
    void SetEntryInProgress(bool inProgress);
    // A receive whose write into DDR4 failed (its range leaves the board's memory): the write
    // master's error response. Counted; with CONTROL stop-on-error the dispatcher stops (STATUS
    // stopped on error) until it is reset, otherwise it goes on with the next receive.
    void ReceiveFailed();
    uint64_t Errors() const;
    bool InterruptEnabled() const;

protected:
    uint32_t OnRead(uint32_t reg, uint32_t stored) const override;
    void AfterRead(uint32_t reg) override;
    void OnWrite(uint32_t reg, uint32_t written, uint32_t lanes) override;

private:
    using Clock = std::chrono::steady_clock;

    bool ResetDone(Clock::time_point now) const;
    void FinishReset(Clock::time_point now, bool keepControl);
    void FollowControl(uint32_t written, Clock::time_point now);

    FaultRecord& faults_;
    // Under the register file's lock.
    bool stopRequested_ = false;
    Clock::time_point stoppedAt_ = Clock::time_point::max();
    bool resetting_ = false;
    Clock::time_point resetDoneAt_ = Clock::time_point::max();
    std::atomic<int64_t> stopNs_;
    std::atomic<int64_t> resetNs_;
    std::atomic<bool> neverStops_{false};
    std::atomic<bool> neverLeavesReset_{false};
    std::atomic<bool> stallsMidReceive_{false};
    bool stalled_ = false;         // under the register file's lock
    bool stoppedOnError_ = false;  //   too
    std::atomic<bool> entryInProgress_{false};
    std::atomic<uint64_t> errors_{0};
    std::function<void()> reset_;
};

}  // namespace sim
