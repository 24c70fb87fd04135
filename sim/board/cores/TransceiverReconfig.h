#pragma once

#include <array>
#include <atomic>
#include <chrono>

#include "module/JESD204BRegisters.h"
#include "sim/board/RegisterFile.h"

namespace sim {

class FaultRecord;

// The reconfiguration window of a group of four transceiver channels, 0x1000 bytes per channel.
// Writing the arbitration word with the host's request sets the channel's access busy flag until
// the arbiter grants the configuration bus; handing the channel to the calibration engine sets
// its calibration busy flag until the calibration ends. The calibration enables are plain storage.
class TransceiverReconfig : public RegisterFile {
public:
    static constexpr uint64_t WINDOW = kaldo::xcvr::CHANNELS * kaldo::xcvr::CHANNEL_WINDOW;
    using Duration = std::chrono::nanoseconds;

    TransceiverReconfig(uint32_t bar, uint64_t base, FaultRecord& faults);

    void SetBusyTimes(Duration access, Duration calibration);
    // Busy flags of `channel` that read 1 whatever the channel does; 0 for none.
    void SetBusyStuck(uint32_t channel, uint32_t busyBits);

protected:
    uint32_t OnRead(uint32_t reg, uint32_t stored) const override;
    void AfterRead(uint32_t reg) override;
    void OnWrite(uint32_t reg, uint32_t written, uint32_t lanes) override;

private:
    using Clock = std::chrono::steady_clock;

    FaultRecord& faults_;
    // Under the register file's lock: when each channel's busy flags fall.
    std::array<Clock::time_point, kaldo::xcvr::CHANNELS> accessUntil_{};
    std::array<Clock::time_point, kaldo::xcvr::CHANNELS> calibrationUntil_{};
    std::atomic<int64_t> accessNs_;
    std::atomic<int64_t> calibrationNs_;
    std::array<std::atomic<uint32_t>, kaldo::xcvr::CHANNELS> stuck_{};
};

}  // namespace sim
