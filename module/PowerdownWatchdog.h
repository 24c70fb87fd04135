#pragma once

#include <chrono>

#include "pcie/RegisterBlock.h"

namespace kaldo {

// The board's power-down watchdog: powers the analog supplies down unless the host keeps asking
// for power within the watchdog period.
class PowerdownWatchdog {
public:
    PowerdownWatchdog(PCIDeviceBase* device, unsigned bar, uint64_t offset,
                      std::chrono::seconds period);

    uint32_t State() const;
    bool IsPowereddown() const;
    // Sets the power-up request and gives the supplies 100 ms to come up.
    void Powerup() const;

    // Ticks of the logic clock for `period`, saturated to what the 32-bit register holds.
    static uint32_t PeriodTicks(std::chrono::seconds period, uint32_t clockFrequency);

private:
    RegisterBlock registers;
};

}  // namespace kaldo
