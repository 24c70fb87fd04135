/*
 * Decodes what the board holds for one firing into an EchoFiring. ReadEchoFiring wraps the firing
 * number, then reads the TX clock first, because the pulse frequency and the channel delays are
 * computed from it. The pulse and channel words come from the TX chips' register windows, the gain
 * curve from the TGC. When no LMK04821 is found on the SPI bus, the clock, the frequency and the
 * delays are all 0.
 */
#include "sim/medium/EchoFiring.h"

#include <cstring>

#include "frontend/TGCRegisters.h"
#include "module/BoardMap.h"
#include "sim/board/BoardModel.h"
#include "sim/board/Floorplan.h"
#include "sim/board/chips/LMK04821.h"
#include "sim/board/cores/SPI.h"
#include "sim/board/cores/TGC.h"
#include "transmit/TXRegisters.h"

namespace sim {

namespace {

namespace map = kaldo::board;
using namespace kaldo::tx;

constexpr float TX_CLOCK_PER_RANGE = 65.0e6f;
constexpr uint32_t DELAY_RELOAD_CLOCKS = 4;

struct Placement {
    uint32_t chip;
    uint32_t slot;
};

// The board's wiring of physical channel p to a TX chip and slot: channels 0..31 run up the first
// eight slots of each chip in turn, 32..63 the slots from 16, 64..95 down from slot 15, 96..127
// down from slot 31.
Placement Place(uint32_t channel) {
    // Starting slot of each group of 32 channels: channel 37 is group 1, position 5, slot 21;
    // channel 70 is group 2, position 6, slot 9.
    static constexpr uint32_t BASE[] = {0, 16, 15, 31};
    const uint32_t group = channel / 32;
    const uint32_t position = channel % 8;
    return {(channel / 8) % CHIPS, group < 2 ? BASE[group] + position : BASE[group] - position};
}

uint32_t TxWord(const BoardModel& board, uint32_t chip, uint32_t word) {
    const uint64_t offset = map::TX_FPGA_REGISTERS + chip * CHIP_WINDOW + 4ull * word;
    uint32_t value;
    std::memcpy(&value, board.Mapping(map::BAR)->Base() + offset, sizeof value);
    return value;
}

float TxClock(const BoardModel& board) {
    const auto& spi = board.Find<SPI>(map::BAR, map::LMK_SPI);
    const auto* lmk = dynamic_cast<const LMK04821*>(spi.Slave(CHIP_SELECT));
    return lmk == nullptr ? 0.0f : TX_CLOCK_PER_RANGE * static_cast<float>(lmk->ProgrammedRange());
}

void ReadPulse(const BoardModel& board, uint32_t firing, EchoFiring& echo) {
    // Only chip 0's pulse word is read; it stands for the whole firing.
    const uint32_t pulse = TxWord(board, 0, PULSE_WORDS + firing);
    const uint32_t code = pulse & PULSE_FREQUENCY;
    // Code 12 divides by 26, so a 130 MHz clock gives 5 MHz; code 0 still divides by 2.
    echo.frequency = echo.txClock / static_cast<float>(2 * code + 2);
    echo.halfPeriods = ((pulse & PULSE_HALF_PERIODS) >> 6) + 1;
    echo.invert = (pulse & PULSE_INVERT) != 0;
}

void ReadChannels(const BoardModel& board, uint32_t firing, EchoFiring& echo) {
    const float clocksPerSecond = echo.txClock;
    for (uint32_t p = 0; p < LinearArray::ELEMENTS; ++p) {
        const Placement place = Place(p);
        const uint32_t bit = 1u << place.slot;
        echo.txAperture[p] = (TxWord(board, place.chip, TX_APERTURE_WORDS + firing) & bit) != 0;
        echo.rxAperture[p] = (TxWord(board, place.chip, RX_APERTURE_WORDS + firing) & bit) != 0;
        const uint32_t delay = TxWord(board, place.chip, DELAY_WORDS + firing * SLOTS + place.slot);
        // Without a clock DecodeTxDelay would divide by zero.
        echo.txDelay[p] = clocksPerSecond > 0 ? DecodeTxDelay(delay, clocksPerSecond) : 0.0f;
    }
}

void ReadTgc(const BoardModel& board, EchoFiring& echo) {
    const auto& control = board.Find<TGCControl>(map::BAR, map::TGC_CONTROL);
    echo.tgcEnabled = control.Enabled();
    echo.tgcCount = std::min<uint32_t>(control.Count(), EchoFiring::TGC_WORDS);
    // Each 32-bit read holds two samples, the lower-numbered one in the low half, hence the step
    // of 2 and the byte offset 2 * i. With an odd count the sample after the last is stored as
    // well.
    for (uint32_t i = 0; i < echo.tgcCount; i += 2) {
        const uint32_t pair = board.Peek(map::BAR, map::TGC_SAMPLES + 2ull * i);
        echo.tgcWords[i] = static_cast<uint16_t>(pair);
        if (i + 1 < EchoFiring::TGC_WORDS) echo.tgcWords[i + 1] = static_cast<uint16_t>(pair >> 16);
    }
}

}  // namespace

float DecodeTxDelay(uint32_t word, float clocksPerSecond) {
    const uint32_t us = (word & DELAY_US) >> 8;
    const uint32_t clocks = word & DELAY_CLK;
    // At 130 MHz, 2 us and 10 clocks make 260 + 10 + 4 = 274 clocks, about 2.108 us; with 0 us no
    // reload clocks are added.
    const float total = static_cast<float>(us) * clocksPerSecond * 1e-6f +
                        static_cast<float>(clocks + (us > 0 ? DELAY_RELOAD_CLOCKS : 0));
    return total / clocksPerSecond;
}

EchoFiring ReadEchoFiring(const BoardModel& board, uint32_t firing) {
    EchoFiring echo;
    firing %= FIRINGS;
    echo.txClock = TxClock(board);
    ReadPulse(board, firing, echo);
    ReadChannels(board, firing, echo);
    ReadTgc(board, echo);
    return echo;
}

}  // namespace sim
