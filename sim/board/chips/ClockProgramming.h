#pragma once

#include <cstdint>

namespace sim {

// Follows the register writes a clock chip receives after its reset word and tells when they
// complete a valid programming of the board's clock plan: registers 256 to 366, each once, in
// ascending order, with the values the board's clock tree needs, the output dividers of registers
// 256 and 264 both set for TX frequency range 1 (divider 30) or both for range 2 (divider 15).
// Writes before register 256 (the chip's SPI and PLL1 pin set-up) are allowed; once the table has
// begun, any other write spoils the attempt until the next reset.
class ClockProgramming {
public:
    static constexpr uint32_t FIRST_REGISTER = 256;
    static constexpr uint32_t LAST_REGISTER = 366;

    void Restart();
    // One register write. True when it completes a valid programming.
    bool Write(uint32_t reg, uint8_t data);
    // TX frequency range of the completed programming; 0 when there is none.
    int Range() const { return phase_ == Phase::Complete ? range_ : 0; }

private:
    enum class Phase { Idle, Expecting, Complete, Spoilt };

    bool Expected(uint32_t reg, uint8_t data);

    Phase phase_ = Phase::Idle;
    uint32_t next_ = FIRST_REGISTER;
    int range_ = 0;
};

}  // namespace sim
