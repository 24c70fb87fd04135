#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

#include "sim/board/BoardFault.h"

namespace sim {

class FaultRecord;

// The board signals wired to the status PIO's input port, and how they follow the reset PIO's
// outputs: the core PLL locks a while after its reset (0x400) is released, the two transceiver
// groups become ready a while after theirs (0x800) is released, DDR4 calibration succeeds a while
// after it is started (0x8000 set) and is forgotten when 0x8000 is cleared. At power-up nothing
// is held in reset: the core PLL is locked and the transceivers ready; DDR4 is not calibrated.
class StatusInputs {
public:
    using Duration = std::chrono::nanoseconds;

    explicit StatusInputs(FaultRecord& faults);

    // The input port: slot ID inverted in bits 18..16, DDR4 failed (10) and calibrated (9),
    // transceiver groups ready (8..5, 4..1), core PLL locked (0).
    uint32_t Word() const;
    // The reset PIO's output port changed.
    void ResetOutputChanged(uint32_t before, uint32_t after);

    void SetSlotId(uint32_t id);
    uint32_t SlotId() const;
    // A test's word on the core PLL, in place of the modelled lock.
    void SetCorePllLocked(bool locked);
    void SetTimes(Duration corePllLock, Duration transceiversReady, Duration ddr4Calibration);
    // Faults.
    void SetCorePllNeverLocks(bool never);
    void SetTransceiversNeverReady(uint32_t groups);  // bit 0: group 0, bit 1: group 1
    void SetDdr4NeverCalibrates(bool never);
    void SetDdr4CalibrationFails(bool fails);

private:
    using Clock = std::chrono::steady_clock;
    static constexpr uint32_t GROUPS = 2;  // of four transceivers each

    Clock::time_point Held(uint32_t bit, uint32_t before, uint32_t after, Clock::time_point upAt,
                           Duration time, bool never, BoardFault fault);
    void FollowDdr4(uint32_t before, uint32_t after);

    FaultRecord& faults_;
    mutable std::mutex mutex_;
    uint32_t slotId_ = 0;
    std::optional<bool> corePllLocked_;
    // When each input comes up; max while held in reset or never.
    Clock::time_point corePllLockAt_ = Clock::time_point::min();
    Clock::time_point groupReadyAt_[GROUPS] = {Clock::time_point::min(), Clock::time_point::min()};
    Clock::time_point ddr4DoneAt_ = Clock::time_point::max();
    Duration corePllLock_;
    Duration transceiversReady_;
    Duration ddr4Calibration_;
    bool corePllNeverLocks_ = false;
    uint32_t groupsNeverReady_ = 0;
    bool ddr4NeverCalibrates_ = false;
    bool ddr4Fails_ = false;
};

}  // namespace sim
