/*
 * Derives the status word from stored points in time, with no timers or threads.
 * ResetOutputChanged turns each change of the reset bits into the time an input comes up, through
 * Held for the PLL and the transceiver groups and through FollowDdr4 for calibration; Word
 * compares those times with the clock. One mutex guards all of it. New durations and "never"
 * faults apply from the next reset edge, while the slot ID, the PLL override and the DDR4 failure
 * flag show in the next read.
 */
#include "sim/board/StatusInputs.h"

#include "module/BoardMap.h"
#include "sim/board/BoardTiming.h"
#include "sim/board/FaultRecord.h"

namespace sim {

namespace {

using namespace kaldo::board;

constexpr uint32_t GROUP_READY[] = {STATUS_XCVR_GROUP0_READY, STATUS_XCVR_GROUP1_READY};

}  // namespace

StatusInputs::StatusInputs(FaultRecord& faults)
    : faults_(faults),
      corePllLock_(BoardTiming{}.corePllLock),
      transceiversReady_(BoardTiming{}.transceiversReady),
      ddr4Calibration_(BoardTiming{}.ddr4Calibration) {}

uint32_t StatusInputs::Word() const {
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    // The inversion is masked to the field's width: slot 2 reads as 5 in bits 18..16.
    uint32_t word = (~slotId_ & STATUS_SLOT_ID_MASK) << STATUS_SLOT_ID_SHIFT;
    // Once SetCorePllLocked has been called, its value hides the modelled lock time for good.
    const bool locked = corePllLocked_.value_or(now >= corePllLockAt_);
    if (locked) word |= STATUS_CORE_PLL_LOCKED;
    for (uint32_t group = 0; group < GROUPS; ++group) {
        if (now >= groupReadyAt_[group]) word |= GROUP_READY[group];
    }
    // Failure takes as long as success, and exactly one of the two bits appears.
    if (now >= ddr4DoneAt_) word |= ddr4Fails_ ? STATUS_DDR4_FAILED : STATUS_DDR4_CALIBRATED;
    return word;
}

// An input that a reset bit holds down: down while the bit is set, up `time` after its release
// unless a fault keeps it down (and then the fault fired).
StatusInputs::Clock::time_point StatusInputs::Held(uint32_t bit, uint32_t before, uint32_t after,
                                                   Clock::time_point upAt, Duration time,
                                                   bool never, BoardFault fault) {
    if (after & bit) return Clock::time_point::max();
    // Only the release edge starts the wait. With the bit clear before and after, a change of some
    // other reset bit keeps the time already set, so it neither restarts nor shortens the wait.
    if (!(before & bit)) return upAt;
    if (never) {
        faults_.Fire(fault);
        return Clock::time_point::max();
    }
    return Clock::now() + time;
}

// DDR4 calibration runs while its bit is set: it ends `ddr4Calibration_` after the bit rose, and
// clearing the bit forgets the result.
void StatusInputs::FollowDdr4(uint32_t before, uint32_t after) {
    if (!(after & RESET_DDR4)) ddr4DoneAt_ = Clock::time_point::max();
    if ((before & RESET_DDR4) || !(after & RESET_DDR4)) return;
    // The time is already max here, from power-up or from the clearing that preceded this rise, so
    // returning leaves calibration pending for ever.
    if (ddr4NeverCalibrates_) {
        faults_.Fire(BoardFault::Ddr4NeverCalibrates);
        return;
    }
    if (ddr4Fails_) faults_.Fire(BoardFault::Ddr4CalibrationFails);
    ddr4DoneAt_ = Clock::now() + ddr4Calibration_;
}

void StatusInputs::ResetOutputChanged(uint32_t before, uint32_t after) {
    std::lock_guard lock(mutex_);
    corePllLockAt_ = Held(RESET_CORE_PLL, before, after, corePllLockAt_, corePllLock_,
                          corePllNeverLocks_, BoardFault::CorePllNeverLocks);
    for (uint32_t group = 0; group < GROUPS; ++group) {
        groupReadyAt_[group] =
            Held(RESET_XCVR, before, after, groupReadyAt_[group], transceiversReady_,
                 groupsNeverReady_ & (1u << group), BoardFault::TransceiversNeverReady);
    }
    FollowDdr4(before, after);
}

void StatusInputs::SetSlotId(uint32_t id) {
    std::lock_guard lock(mutex_);
    slotId_ = id;
}

uint32_t StatusInputs::SlotId() const {
    std::lock_guard lock(mutex_);
    return slotId_;
}

void StatusInputs::SetCorePllLocked(bool locked) {
    std::lock_guard lock(mutex_);
    corePllLocked_ = locked;
}

void StatusInputs::SetTimes(Duration corePllLock, Duration transceiversReady,
                            Duration ddr4Calibration) {
    std::lock_guard lock(mutex_);
    corePllLock_ = corePllLock;
    transceiversReady_ = transceiversReady;
    ddr4Calibration_ = ddr4Calibration;
}

void StatusInputs::SetCorePllNeverLocks(bool never) {
    std::lock_guard lock(mutex_);
    corePllNeverLocks_ = never;
}

void StatusInputs::SetTransceiversNeverReady(uint32_t groups) {
    std::lock_guard lock(mutex_);
    groupsNeverReady_ = groups;
}

void StatusInputs::SetDdr4NeverCalibrates(bool never) {
    std::lock_guard lock(mutex_);
    ddr4NeverCalibrates_ = never;
}

void StatusInputs::SetDdr4CalibrationFails(bool fails) {
    std::lock_guard lock(mutex_);
    ddr4Fails_ = fails;
}

}  // namespace sim
