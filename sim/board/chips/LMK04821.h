#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <vector>

#include "sim/board/WordLog.h"
#include "sim/board/chips/ClockProgramming.h"
#include "sim/board/cores/SPISlave.h"

namespace sim {

class FaultRecord;

// The LMK04821 clock generator on its SPI bus. A word is a read flag in bit 23, a 13-bit register
// address in bits 20..8 and data in bits 7..0; a read returns the register in bits 7..0 of the
// same transfer. Writing register 0 with its reset bit clears every register, unlocks both PLLs
// and starts a programming attempt. PLL1 and PLL2 lock (bit 1 of registers 386 and 387) a
// settling time after an attempt completes a valid programming (ClockProgramming). Four writes
// in a row turn the SYSREF output on.
class LMK04821 : public SPISlave {
public:
    static constexpr size_t LOG_CAPACITY = size_t{1} << 18;
    static constexpr uint32_t REGISTERS = 1u << 13;  // 13-bit addresses
    using Duration = std::chrono::nanoseconds;

    explicit LMK04821(FaultRecord& faults);

    uint32_t Exchange(uint32_t word, TimePoint at) override;

    uint8_t Register(uint32_t address) const;  // as a read would return it now
    std::vector<uint32_t> Words() const;       // every word received, oldest first
    void ClearWords();
    uint32_t Attempts() const;    // reset words received
    int ProgrammedRange() const;  // TX frequency range of the valid programming; 0 for none
    bool Locked() const;          // both PLLs, now
    bool SysrefEnabled() const;

    void SetLockTimes(Duration pll1, Duration pll2);
    // Faults: the PLLs lock only from attempt `attempt` on (1: the first, as a healthy chip);
    // never; PLL2 never.
    void SetLocksFromAttempt(uint32_t attempt);
    void SetNeverLocks(bool never);
    void SetPll2NeverLocks(bool never);

private:
    void Write(uint32_t address, uint8_t data, TimePoint at);
    uint8_t ReadBack(uint32_t address, TimePoint at) const;
    void Reset();
    void Programmed(TimePoint at);
    void FollowSysref(uint32_t word);

    FaultRecord& faults_;
    mutable std::mutex mutex_;
    std::array<uint8_t, REGISTERS> registers_{};
    WordLog words_{LOG_CAPACITY};
    ClockProgramming programming_;
    uint32_t attempts_ = 0;
    TimePoint pll1LockAt_ = TimePoint::max();
    TimePoint pll2LockAt_ = TimePoint::max();
    size_t sysrefWords_ = 0;  // words of the SYSREF sequence seen in a row
    Duration pll1Lock_;
    Duration pll2Lock_;
    uint32_t locksFrom_ = 1;
    bool neverLocks_ = false;
    bool pll2NeverLocks_ = false;
};

}  // namespace sim
