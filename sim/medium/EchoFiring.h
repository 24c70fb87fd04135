#pragma once

// What the TX chips, the receive multiplexer and the TGC hold for one firing, as the echo
// synthesis needs it: decoded from the board's memory pages and registers by ReadEchoFiring.

#include <array>
#include <bitset>
#include <cstdint>

#include "sim/bus/SimExport.h"
#include "sim/medium/LinearArray.h"

namespace sim {

class BoardModel;

struct EchoFiring {
    static constexpr uint32_t TGC_WORDS = 1024;

    float txClock = 0.0f;  // Hz, 65 MHz times the clock chip's range; 0: no TX clock, no pulse
    std::array<float, LinearArray::ELEMENTS> txDelay{};  // seconds after the trigger, per element
    std::bitset<LinearArray::ELEMENTS> txAperture;
    std::bitset<LinearArray::ELEMENTS> rxAperture;
    float frequency = 0.0f;    // Hz of the pulser's square wave
    uint32_t halfPeriods = 1;  // 1..64
    bool invert = false;       // the burst starts with the negative half period
    bool tgcEnabled = false;
    uint32_t tgcCount = 0;  // words loaded: the leading word, the codes, the trailing word
    std::array<uint16_t, TGC_WORDS> tgcWords{};

    bool operator==(const EchoFiring&) const = default;
};

// The TX clock of the board's clock programming and firing `firing`'s words (firings wrap at the
// table's 1024) in the TX chips, with the TGC curve in force.
SIM_EXPORT EchoFiring ReadEchoFiring(const BoardModel& board, uint32_t firing);

// The TX chips' delay counters count whole microseconds, then clocks; reloading the clock
// counter after a microsecond count costs 4 clocks.
float DecodeTxDelay(uint32_t word, float clocksPerSecond);

}  // namespace sim
