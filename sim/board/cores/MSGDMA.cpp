/*
 * Plays the dispatcher's stop and reset as deadlines on the steady clock, without a timer or
 * thread. FollowControl turns a control write into stoppedAt_ and resetDoneAt_, OnRead compares
 * them with the present, and FinishReset stores the effects of an expired reset at the next host
 * access. The receive path enters through Accepts, StallsNow, ReceiveDone and ReceiveFailed, which
 * share the stall, error and register state with the host side under the register file's lock.
 */
#include "sim/board/cores/MSGDMA.h"

#include "datapath/MSGDMARegisters.h"
#include "sim/board/BoardTiming.h"
#include "sim/board/FaultRecord.h"

namespace sim {

namespace {

using namespace kaldo::msgdma;

// Parts of the port that the driver does not name.
constexpr uint32_t STATUS_DESCRIPTOR_BUFFER_EMPTY = 1u << 1;
constexpr uint32_t STATUS_RESPONSE_BUFFER_EMPTY = 1u << 3;
constexpr uint32_t STATUS_STOPPED_ON_ERROR = 1u << 7;
constexpr uint32_t STATUS_IDLE = STATUS_DESCRIPTOR_BUFFER_EMPTY | STATUS_RESPONSE_BUFFER_EMPTY;
constexpr uint32_t CONTROL_STOP_ON_ERROR = 1u << 2;
constexpr uint32_t CONTROL_STOP_ON_EARLY_TERMINATION = 1u << 3;
constexpr uint32_t CONTROL_STOP_DESCRIPTORS = 1u << 5;
// Stored control bits; reset is a command and reads 0.
constexpr uint32_t CONTROL_STORED = CONTROL_STOP | CONTROL_STOP_ON_ERROR |
                                    CONTROL_STOP_ON_EARLY_TERMINATION | CONTROL_GLOBAL_IRQ_ENABLE |
                                    CONTROL_STOP_DESCRIPTORS;
constexpr uint32_t FILL_LEVEL = 0x08;           // descriptors waiting: none
constexpr uint32_t RESPONSE_FILL_LEVEL = 0x0C;  // responses waiting: none
constexpr uint32_t SEQUENCE_NUMBER = 0x10;

constexpr RegisterRow REGISTERS[] = {
    {STATUS, STATUS_IDLE, 0, STATUS_IRQ}, {CONTROL, 0, CONTROL_STORED}, {FILL_LEVEL, 0, 0},
    {RESPONSE_FILL_LEVEL, 0, 0},          {SEQUENCE_NUMBER, 0, 0},
};

}  // namespace

MSGDMA::MSGDMA(uint32_t bar, uint64_t base, FaultRecord& faults)
    : RegisterFile(bar, base, WINDOW, REGISTERS),
      faults_(faults),
      stopNs_(BoardTiming{}.dispatcherStop.count()),
      resetNs_(BoardTiming{}.dispatcherReset.count()) {}

// Deadlines already set keep their old length; only a stop or reset that begins later uses the new
// times.
void MSGDMA::SetTimes(Duration stop, Duration reset) {
    stopNs_.store(stop.count());
    resetNs_.store(reset.count());
}

void MSGDMA::SetNeverStops(bool never) {
    neverStops_.store(never);
}

void MSGDMA::SetNeverLeavesReset(bool never) {
    neverLeavesReset_.store(never);
}

void MSGDMA::SetStallsMidReceive(bool stalls) {
    stallsMidReceive_.store(stalls);
}

// Takes no lock, so the callback has to be in place before the host starts writing control.
void MSGDMA::OnReset(std::function<void()> reset) {
    reset_ = std::move(reset);
}

bool MSGDMA::Accepts() const {
    auto lock = Locked();
    // The clock alone decides here, because stopRequested_ may still hold a stop from before the
    // reset until FinishReset clears it.
    if (resetting_) return ResetDone(Clock::now());  // a finished reset leaves it running
    return !stopRequested_ && !stalled_ && !stoppedOnError_;
}

bool MSGDMA::StallsNow() {
    // The switch is not consumed: after a reset has cleared stalled_, the next receive to ask
    // stalls again.
    if (!stallsMidReceive_.load()) return false;
    auto lock = Locked();
    stalled_ = true;
    faults_.Fire(BoardFault::DispatcherStalled);
    return true;
}

void MSGDMA::SetEntryInProgress(bool inProgress) {
    entryInProgress_.store(inProgress);
}

void MSGDMA::ReceiveDone() {
    auto lock = Locked();
    // The flag is raised whether or not interrupts are enabled; InterruptEnabled answers that
    // separately.
    Store(STATUS, Stored(STATUS) | STATUS_IRQ);
}

void MSGDMA::ReceiveFailed() {
    ++errors_;
    auto lock = Locked();
    if (Stored(CONTROL) & CONTROL_STOP_ON_ERROR) stoppedOnError_ = true;
}

uint64_t MSGDMA::Errors() const {
    return errors_.load();
}

bool MSGDMA::InterruptEnabled() const {
    auto lock = Locked();
    if (ResetDone(Clock::now())) return false;  // the reset returns control to 0
    return (Stored(CONTROL) & CONTROL_GLOBAL_IRQ_ENABLE) != 0;
}

bool MSGDMA::ResetDone(Clock::time_point now) const {
    return resetting_ && now >= resetDoneAt_;
}

// What the host reads follows the time: a finished reset shows even before FinishReset stores it.
uint32_t MSGDMA::OnRead(uint32_t reg, uint32_t stored) const {
    const auto now = Clock::now();
    const bool resetDone = ResetDone(now);
    if (reg == CONTROL) return resetDone ? 0 : stored;
    if (reg != STATUS) return stored;
    // Returns before the flags below are looked at: until FinishReset runs, resetting_ and
    // stopRequested_ still describe the time before the reset ended.
    if (resetDone) return stored & ~STATUS_IRQ;
    if (stalled_ || entryInProgress_.load()) stored |= STATUS_BUSY;
    if (stoppedOnError_) stored |= STATUS_STOPPED_ON_ERROR;
    const bool stopped = stopRequested_ && now >= stoppedAt_;
    return stored | (stopped ? STATUS_STOPPED : 0) | (resetting_ ? STATUS_RESETTING : 0);
}

void MSGDMA::AfterRead(uint32_t /*reg*/) {
    // The value just read already showed the finished reset, so storing it only now is invisible
    // to the host.
    FinishReset(Clock::now(), false);
}

// A reset that ended returns control and the interrupt to their reset values; a control word the
// host has just written after it stays.
void MSGDMA::FinishReset(Clock::time_point now, bool keepControl) {
    if (!ResetDone(now)) return;
    resetting_ = false;
    resetDoneAt_ = Clock::time_point::max();
    stopRequested_ = false;
    stoppedAt_ = Clock::time_point::max();
    if (!keepControl) Store(CONTROL, 0);
    Store(STATUS, Stored(STATUS) & ~STATUS_IRQ);
}

void MSGDMA::OnWrite(uint32_t reg, uint32_t written, uint32_t /*lanes*/) {
    const auto now = Clock::now();
    // Has to come before FollowControl: with the old stopRequested_ still set, a stop bit in this
    // word would not count as a new stop and would get no deadline.
    FinishReset(now, reg == CONTROL);
    if (reg == CONTROL) FollowControl(written, now);
}

void MSGDMA::FollowControl(uint32_t written, Clock::time_point now) {
    const bool stop = Stored(CONTROL) & CONTROL_STOP;
    // Only the change from clear to set starts the wait. With a stop time of 10 us, writing the
    // stop bit again after 4 us still ends the wait at 10 us, not 14.
    if (stop && !stopRequested_) {
        stoppedAt_ = now + Duration(stopNs_.load());
        if (neverStops_.load()) {
            stoppedAt_ = Clock::time_point::max();
            faults_.Fire(BoardFault::DispatcherNeverStops);
        }
    }
    stopRequested_ = stop;
    // Tested in the written word because the reset bit is never stored. Writing it again during a
    // reset moves the deadline further out.
    if (!(written & CONTROL_RESET)) return;
    resetting_ = true;
    stalled_ = false;  // a reset abandons a stalled receive
    stoppedOnError_ = false;
    resetDoneAt_ = now + Duration(resetNs_.load());
    if (reset_) reset_();
    if (neverLeavesReset_.load()) {
        // No present time reaches the maximum, so ResetDone stays false and Accepts keeps refusing
        // until another reset is written with the switch off.
        resetDoneAt_ = Clock::time_point::max();
        faults_.Fire(BoardFault::DispatcherNeverLeavesReset);
    }
}

}  // namespace sim
