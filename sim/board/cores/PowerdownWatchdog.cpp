/*
 * Keeps the watchdog's state in its registers: a power-up request written to CONTROL moves STATE
 * from idle to active, and SetState puts it in whichever state a test needs. PERIOD is stored and
 * reported but drives nothing here.
 */
#include "sim/board/cores/PowerdownWatchdog.h"

#include "module/PowerdownWatchdogRegisters.h"

namespace sim {

namespace {

using namespace kaldo::watchdog;

constexpr uint32_t ALL_BITS = 0xFFFFFFFF;

constexpr RegisterRow REGISTERS[] = {
    {CONTROL, 0, ALL_BITS},
    {STATE, STATE_IDLE, 0},
    {PERIOD, 0, ALL_BITS},
};

}  // namespace

PowerdownWatchdog::PowerdownWatchdog(uint32_t bar, uint64_t base)
    : RegisterFile(bar, base, WINDOW, REGISTERS) {}

uint32_t PowerdownWatchdog::State() const {
    return Get(STATE) & STATE_MASK;
}

void PowerdownWatchdog::SetState(uint32_t state) {
    Set(STATE, state & STATE_MASK);
}

uint32_t PowerdownWatchdog::Period() const {
    return Get(PERIOD);
}

void PowerdownWatchdog::OnWrite(uint32_t reg, uint32_t written, uint32_t lanes) {
    (void)lanes;
    // Only idle reacts, so a powered-down state set through SetState survives further requests.
    if (reg == CONTROL && (written & CONTROL_POWERUP_REQUEST) && Stored(STATE) == STATE_IDLE) {
        Store(STATE, STATE_ACTIVE);
    }
}

}  // namespace sim
