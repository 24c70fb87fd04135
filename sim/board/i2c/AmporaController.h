#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>

#include "sim/board/i2c/I2CSlave.h"

namespace sim {

class FaultRecord;

// The controller of the HV supply board that sets and measures its own output. It takes one-byte
// commands in write transfers; a read transfer returns the answer of the last command:
//   0x01, 0x02  HVP measurement, high and low byte (10 mV counts; 0x01 samples the rail)
//   0x03, 0x04  HVM measurement, the same
//   0x12        the voltage setting in volts
//   0x92 v      set the voltage to v volts
//   0xC0, 0xC1  high voltage on, off
// Other command bytes are not acknowledged and leave nothing to read (0xFF).
//
// The rails follow the setting while the high voltage is on and fall to 0 V while it is off, each
// at `rampPerVolt` per volt (0: at once); both rails measure the same magnitude. Power-up: off,
// setting 0 V. An overloaded supply (SetOverloaded) holds its rails at half the setting while on.
class AmporaController : public I2CSlave {
public:
    using Clock = std::chrono::steady_clock;
    bool Start(bool read) override;
    bool Write(uint8_t byte) override;
    uint8_t Read() override;
    void Stop() override;

    void SetRampPerVolt(Clock::duration perVolt);
    // With `faults`, the supply is overloaded and fires HvSupplyOverload when the host samples a
    // rail held low by it; nullptr heals it.
    void SetOverloaded(FaultRecord* faults);
    uint8_t Setting() const;
    bool Enabled() const;
    double Output() const;  // volts on each rail now

private:
    double OutputAt(Clock::time_point now) const;
    void Retarget(double target, Clock::time_point now);
    uint8_t Answer(uint8_t command);
    double TargetOf(uint8_t setting) const;

    mutable std::mutex mutex_;
    uint8_t setting_ = 0;
    bool enabled_ = false;
    // The output ramps from `from` at `since` towards `target`.
    double from_ = 0;
    double target_ = 0;
    Clock::time_point since_{};
    Clock::duration rampPerVolt_ = std::chrono::milliseconds(2);
    bool settingExpected_ = false;  // the byte after 0x92
    uint8_t command_ = 0;           // last command byte, answered by reads
    uint16_t samples_[2] = {};      // HVP and HVM counts taken by their high-byte commands
    FaultRecord* overload_ = nullptr;
};

}  // namespace sim
