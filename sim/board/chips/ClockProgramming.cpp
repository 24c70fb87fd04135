#include "sim/board/chips/ClockProgramming.h"

#include <array>

namespace sim {

namespace {

constexpr uint32_t DIVIDER_OUT0 = 256;  // clock output 0 divider
constexpr uint32_t DIVIDER_OUT2 = 264;  // clock output 2 divider
constexpr uint8_t DIVIDER_RANGE1 = 30;
constexpr uint8_t DIVIDER_RANGE2 = 15;
constexpr uint8_t BY_RANGE = 0;  // placeholder for the two dividers

// Data of registers 256..366 that the clock tree needs: output dividers and delays, SYSREF, PLL1
// and PLL2 set-up.
constexpr std::array<uint8_t,
                     ClockProgramming::LAST_REGISTER - ClockProgramming::FIRST_REGISTER + 1>
    PLAN = {
        BY_RANGE, 0x55, 0x55, 0x00, 0x02, 0x00, 0xF0, 0x11,  // 256
        BY_RANGE, 0x55, 0x55, 0x00, 0x02, 0x00, 0xF0, 0x11,  // 264
        0x1E,     0x55, 0x55, 0x00, 0x22, 0x00, 0xF0, 0x11,  // 272
        0x1E,     0x55, 0x55, 0x00, 0x22, 0x00, 0xF0, 0x11,  // 280
        0x1E,     0x55, 0x55, 0x00, 0x22, 0x00, 0xF0, 0x11,  // 288
        0x1E,     0x55, 0x55, 0x00, 0x22, 0x00, 0xF0, 0x11,  // 296
        0x1E,     0x55, 0x55, 0x00, 0x02, 0x00, 0xF1, 0x01,  // 304
        0x00,     0x00, 0x00, 0xF0, 0x00, 0x08, 0x01, 0x00,  // 312
        0x00,     0x00, 0x00, 0x91, 0x00, 0x7F, 0x18, 0x1A,  // 320
        0x02,     0x02, 0x33, 0x16, 0x00, 0x00, 0xC0, 0x7F,  // 328
        0x03,     0x02, 0x00, 0x00, 0x0A, 0x00, 0x0A, 0x00,  // 336
        0x96,     0x00, 0x0A, 0xDF, 0x20, 0x00, 0x00, 0x0B,  // 344
        0x00,     0x01, 0x44, 0x00, 0x00, 0x0C, 0x00, 0x00,  // 352
        0x0F,     0x59, 0x20, 0x00, 0x00, 0x00, 0x13,        // 360
};

int RangeOfDivider(uint8_t divider) {
    if (divider == DIVIDER_RANGE1) return 1;
    if (divider == DIVIDER_RANGE2) return 2;
    return 0;
}

}  // namespace

void ClockProgramming::Restart() {
    phase_ = Phase::Expecting;
    next_ = FIRST_REGISTER;
    range_ = 0;
}

bool ClockProgramming::Write(uint32_t reg, uint8_t data) {
    if (phase_ != Phase::Expecting) return false;
    if (next_ == FIRST_REGISTER && reg != FIRST_REGISTER) return false;  // set-up before the table
    if (reg != next_ || !Expected(reg, data)) {
        phase_ = Phase::Spoilt;
        return false;
    }
    if (++next_ <= LAST_REGISTER) return false;
    phase_ = Phase::Complete;
    return true;
}

// The first divider chooses the range; the second must agree with it.
bool ClockProgramming::Expected(uint32_t reg, uint8_t data) {
    if (reg == DIVIDER_OUT0) {
        range_ = RangeOfDivider(data);
        return range_ != 0;
    }
    if (reg == DIVIDER_OUT2) return RangeOfDivider(data) == range_;
    return data == PLAN[reg - FIRST_REGISTER];
}

}  // namespace sim
