#include "module/PowerdownWatchdog.h"

#include <algorithm>
#include <thread>

#include "module/PowerdownWatchdogRegisters.h"
#include "pcie/PCIDeviceBase.h"

namespace kaldo {

PowerdownWatchdog::PowerdownWatchdog(PCIDeviceBase* device, unsigned bar, uint64_t offset,
                                     std::chrono::seconds period)
    : registers(device, bar, offset) {
    registers.Write(watchdog::PERIOD, PeriodTicks(period, device->clockFrequency));
}

// 60 s at 125 MHz is 7.5e9 ticks, beyond 32 bits. Truncating would keep the low 32 bits and arm
// a 25.6 s watchdog; the longest period the register can hold (about 34.4 s) is the closest the
// hardware can come to the requested one.
uint32_t PowerdownWatchdog::PeriodTicks(std::chrono::seconds period, uint32_t clockFrequency) {
    const uint64_t ticks = static_cast<uint64_t>(period.count()) * clockFrequency;
    return static_cast<uint32_t>(std::min<uint64_t>(ticks, UINT32_MAX));
}

uint32_t PowerdownWatchdog::State() const {
    return registers.Read(watchdog::STATE) & watchdog::STATE_MASK;
}

bool PowerdownWatchdog::IsPowereddown() const {
    return State() == watchdog::STATE_POWERED_DOWN;
}

void PowerdownWatchdog::Powerup() const {
    registers.SetBits(watchdog::CONTROL, watchdog::CONTROL_POWERUP_REQUEST);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

}  // namespace kaldo
