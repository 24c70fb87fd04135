// Per-firing aperture, channel group and receive timing words of the TX chips.
#include <fmt/format.h>

#include <cmath>

#include "OstrelExceptions.h"
#include "transmit/TXRegisters.h"
#include "transmit/TXSubsystem.h"

namespace kaldo {

using namespace tx;

namespace {

constexpr float RX_DELAY_OFFSET_US = 3;  // taken off the whole microseconds of a receive delay

void CheckTime(float value, const char* what) {
    if (!std::isfinite(value) || value < 0) {
        throw ValidationException(
            fmt::format("{} must be a finite, non-negative time: {}", what, value));
    }
}

}  // namespace

// Each chip takes the 32 bits of its own slots, slot s in bit s.
void TXSubsystem::WriteAperture(uint32_t word, const std::bitset<128>& channels, uint16_t firing) {
    CheckFiring(firing);
    uint32_t slots[CHIPS] = {};
    for (uint32_t channel = 0; channel < CHIPS * SLOTS; ++channel) {
        if (!channels[channel]) continue;
        const Placement place = Place(channel);
        slots[place.chip] |= 1u << place.slot;
    }
    for (uint32_t chip = 0; chip < CHIPS; ++chip) WriteWord(chip, word + firing, slots[chip]);
}

void TXSubsystem::SetRxAperture(const std::bitset<128>& channels, uint16_t firing) {
    WriteAperture(RX_APERTURE_WORDS, channels, firing);
}

void TXSubsystem::SetTxAperture(const std::bitset<128>& channels, uint16_t firing) {
    WriteAperture(TX_APERTURE_WORDS, channels, firing);
}

// One nibble per chip: chip 0 takes bits 3..0 of the group.
void TXSubsystem::SetActiveChannelGroup(const std::bitset<16>& group, uint16_t firing) {
    CheckFiring(firing);
    const auto bits = static_cast<uint32_t>(group.to_ulong());
    for (uint32_t chip = 0; chip < CHIPS; ++chip) {
        UpdateWord(chip, PULSE_WORDS + firing, PULSE_CHANNEL_GROUP,
                   ((bits >> (4 * chip)) & 0xF) << 14);
    }
}

// Receive time in whole microseconds; times beyond the 12-bit field wrap.
void TXSubsystem::SetRxTime(float time, uint16_t firing) {
    CheckFiring(firing);
    CheckTime(time, "RX time");
    const auto us =
        static_cast<uint32_t>(std::llround(static_cast<double>(time) / 1e-6) & RX_TIME_US);
    UpdateAllChips(RX_TIMING_WORDS + firing, RX_TIME_US, us);
}

// Receive delay: whole microseconds less 3 (never below 0), and the fraction in TX clocks.
void TXSubsystem::SetRxDelay(float delay, uint16_t firing) {
    CheckFiring(firing);
    CheckTime(delay, "RX delay");
    // Delays that wrap still fit single precision in microseconds; beyond about 3e32 s the count
    // overflows to infinity, which has no bits to keep.
    const float microseconds = delay / 1e-6f;
    if (!std::isfinite(microseconds)) {
        throw ValidationException(fmt::format("RX delay beyond any microsecond count: {}", delay));
    }
    float whole = 0;
    const float fraction = std::modf(microseconds, &whole);
    whole = std::max(whole - RX_DELAY_OFFSET_US, 0.0f);
    const double m = ClocksPerMicrosecond();
    const auto us = static_cast<uint32_t>(std::fmod(whole, 256.0f));
    const auto clocks = static_cast<uint32_t>(std::llround(fraction / (1e6 / (m * 1e6))) & 0xFF);
    UpdateAllChips(RX_TIMING_WORDS + firing, RX_DELAY_US, us << 16);
    UpdateAllChips(RX_TIMING_WORDS + firing, RX_DELAY_CLK, clocks << 24);
}

}  // namespace kaldo
