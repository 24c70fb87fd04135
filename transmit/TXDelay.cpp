// Delay and pulse arithmetic of the TX subsystem.
#include <fmt/format.h>

#include <cmath>
#include <thread>

#include "OstrelExceptions.h"
#include "transmit/TXRegisters.h"
#include "transmit/TXSubsystem.h"

namespace kaldo {

using namespace tx;

namespace {

constexpr uint32_t MAX_DELAY_US = 15;     // microsecond field of a delay word
constexpr uint32_t MAX_DELAY_CLK = 255;   // clock field of a delay word
constexpr uint32_t DELAY_CORRECTION = 4;  // the chips add 4 clocks while us is non-zero
constexpr uint32_t MIN_FOLDED_CLK = 4;
constexpr uint32_t MAX_FOLDED_CLK = 259;
constexpr uint32_t MAX_FREQUENCY_CODE = 63;
constexpr uint32_t CHANNELS = CHIPS * SLOTS;

struct DelayCode {
    uint32_t us;
    uint32_t clk;
};

// Folds microseconds beyond the field into clocks and takes off the chips' 4-clock correction.
DelayCode Encode(uint32_t us, uint32_t clk, uint32_t clocksPerUs) {
    if (us > MAX_DELAY_US) {
        clk += (us - MAX_DELAY_US) * clocksPerUs;
        if (clk < MIN_FOLDED_CLK || clk > MAX_FOLDED_CLK) {
            throw TXSubsystemException("Exceeded maximum transmit delay value.");
        }
        us = MAX_DELAY_US;
    }
    if (us >= 1) {
        if (clk >= DELAY_CORRECTION) {
            clk -= DELAY_CORRECTION;
        } else {
            us -= 1;
            clk += clocksPerUs;
            if (us >= 1) clk -= DELAY_CORRECTION;
        }
    }
    if (us > MAX_DELAY_US || clk > MAX_DELAY_CLK) {
        throw TXSubsystemException(
            "Exceeded maximum number of ticks or clocks for a transmit delay.");
    }
    return {us, clk};
}

}  // namespace

float TXSubsystem::SetDelay(uint8_t channel, float delay, uint16_t firing) {
    CheckFiring(firing);
    if (channel >= CHANNELS) {
        throw ValidationException(
            fmt::format("Exceeded maximum TX channel of {}: {}", CHANNELS - 1, channel));
    }
    if (!std::isfinite(delay))
        throw ValidationException(fmt::format("Tx delay must be finite: {}", delay));
    if (delay < 0) throw TXSubsystemException("Tx delay cannot be negative.");
    const float m = ClocksPerMicrosecond();
    const float maxDelay = 1.5e-5f + 259.0f / (m * 1e6f);
    if (delay > maxDelay) {
        throw TXSubsystemException(
            fmt::format("Requested delay {:f} for channel {} firing {} exceeds max delay of {:f}",
                        delay, channel, firing, maxDelay));
    }
    float whole = 0;
    const float fraction = std::modf(delay * 1e6f, &whole);
    const auto us = static_cast<uint32_t>(whole);
    const auto clk = static_cast<uint32_t>(std::round(fraction * m));
    const float result = (static_cast<float>(us) + static_cast<float>(clk) / m) * 1e-6f;
    const DelayCode code = Encode(us, clk, static_cast<uint32_t>(m));
    const Placement place = Place(channel);
    const uint32_t word = DELAY_WORDS + firing * SLOTS + place.slot;
    UpdateWord(place.chip, word, DELAY_US, code.us << 8);
    UpdateWord(place.chip, word, DELAY_CLK, code.clk);
    return result;
}

// The chips divide their clock by 2 * (code + 1): code 0 is F / 2, code 63 is F / 128.
float TXSubsystem::SetFrequency(float frequency, uint16_t firing) {
    CheckFiring(firing);
    if (!std::isfinite(frequency) || frequency <= 0) {
        throw ValidationException(
            fmt::format("TX frequency must be a positive finite number: {}", frequency));
    }
    const float f = ClocksPerMicrosecond() * 1e6f;
    // At or above F the nearest code is -1: as the chips' 8-bit code that is 255, out of range
    // like any code above 63.
    const float code = std::round(f / 2 / frequency - 1);
    if (code < 0 || code > MAX_FREQUENCY_CODE) {
        throw TXSubsystemException(
            fmt::format("Requested frequency {:f} for firing {} exceeds max frequency of {:f}",
                        frequency, firing, f / 128));
    }
    const auto value = static_cast<uint32_t>(code);
    UpdateAllChips(PULSE_WORDS + firing, PULSE_FREQUENCY, value);
    return f / static_cast<float>(2 * value + 2);
}

void TXSubsystem::SetHalfPeriods(uint8_t code, uint16_t firing) {
    CheckFiring(firing);
    UpdateAllChips(PULSE_WORDS + firing, PULSE_HALF_PERIODS, (code & 0x3Fu) << 6);
}

void TXSubsystem::SetInvert(uint8_t onoff, uint16_t firing) {
    CheckFiring(firing);
    UpdateAllChips(PULSE_WORDS + firing, PULSE_INVERT, onoff ? PULSE_INVERT : 0);
}

// Continuous wave: the pulse word's CW bit and the marker in the RX timing word.
void TXSubsystem::SetCw(uint8_t onoff, uint16_t firing) {
    CheckFiring(firing);
    UpdateAllChips(PULSE_WORDS + firing, PULSE_CW, onoff ? PULSE_CW : 0);
    UpdateAllChips(RX_TIMING_WORDS + firing, CW_MARKER, onoff ? CW_MARKER_ON : 0);
}

// Arm the chips, give them a millisecond, then enable; chip 0 last in both rounds.
void TXSubsystem::EnableTransmit() {
    static constexpr uint32_t ORDER[] = {1, 2, 3, 0};
    for (uint32_t chip : ORDER)
        UpdateWord(chip, CONFIGURATION, CONFIG_TRANSMIT_ARM, CONFIG_TRANSMIT_ARM);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    for (uint32_t chip : ORDER)
        UpdateWord(chip, CONFIGURATION, CONFIG_TRANSMIT_ENABLE, CONFIG_TRANSMIT_ENABLE);
}

// The version register answers reliably only on the second read: read all four, wait, read again.
uint32_t TXSubsystem::ReadFirmwareVersion() {
    if (!initialized.load()) return 0;
    for (uint32_t chip = 0; chip < CHIPS; ++chip) {
        management.Read(chip * MANAGEMENT_WINDOW + 4 * MANAGEMENT_VERSION);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    uint32_t version = 0;
    for (uint32_t chip = 0; chip < CHIPS; ++chip) {
        const uint32_t byte =
            management.Read(chip * MANAGEMENT_WINDOW + 4 * MANAGEMENT_VERSION) & VERSION_MASK;
        version |= byte << (8 * chip);
    }
    return version;
}

}  // namespace kaldo
