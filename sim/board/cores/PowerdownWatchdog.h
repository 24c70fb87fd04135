#pragma once

#include "sim/board/RegisterFile.h"

namespace sim {

// The power-down watchdog. A power-up request from the host takes it from idle to active; it
// would power the board down when the host stops asking within its period. The simulation does
// not let the period run out by itself: tests set the powered-down state.
class PowerdownWatchdog : public RegisterFile {
public:
    static constexpr uint64_t WINDOW = 0x10;

    PowerdownWatchdog(uint32_t bar, uint64_t base);

    uint32_t State() const;
    void SetState(uint32_t state);
    uint32_t Period() const;

protected:
    void OnWrite(uint32_t reg, uint32_t written, uint32_t lanes) override;
};

}  // namespace sim
