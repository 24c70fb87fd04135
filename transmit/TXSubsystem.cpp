/*
 * Addresses the registers of the TX chips by chip and word number, and holds the clock multiplier
 * and the started state. ReadWord, WriteWord and UpdateWord go through WordOffset, while
 * Initialize also writes the separate management block. A multiplier other than the default 2 has
 * to be set before Initialize, because the initialized flag locks it from then on.
 */
#include "transmit/TXSubsystem.h"

#include <fmt/format.h>

#include <thread>

#include "OstrelExceptions.h"
#include "transmit/TXRegisters.h"

namespace kaldo {

using namespace tx;

namespace {

constexpr float TX_CLOCK_MHZ = 65.0f;  // TX chip clock per unit of multiplier

}  // namespace

TXSubsystem::TXSubsystem(PCIDeviceBase* device, unsigned bar, uint64_t txOffset,
                         uint64_t managementOffset)
    : tx(device, bar, txOffset), management(device, bar, managementOffset) {}

uint64_t TXSubsystem::WordOffset(uint32_t chip, uint32_t word) const {
    // Words are 32 bits wide, so word 3 lies 12 bytes into the chip's window; 4ull does that
    // product in 64 bits.
    return chip * CHIP_WINDOW + 4ull * word;
}

uint32_t TXSubsystem::ReadWord(uint32_t chip, uint32_t word) const {
    return tx.Read(WordOffset(chip, word));
}

void TXSubsystem::WriteWord(uint32_t chip, uint32_t word, uint32_t value) const {
    tx.Write(WordOffset(chip, word), value);
}

void TXSubsystem::UpdateWord(uint32_t chip, uint32_t word, uint32_t mask, uint32_t bits) const {
    tx.Update(WordOffset(chip, word), mask, bits);
}

void TXSubsystem::UpdateAllChips(uint32_t word, uint32_t mask, uint32_t bits) const {
    for (uint32_t chip = 0; chip < CHIPS; ++chip) UpdateWord(chip, word, mask, bits);
}

// Firings beyond the table would land in the next table of the chip window.
void TXSubsystem::CheckFiring(uint16_t firing) {
    if (firing >= FIRINGS) {
        throw ValidationException(
            fmt::format("Exceeded maximum firing index of {}: {}", FIRINGS - 1, firing));
    }
}

// Channels 0..31 run up the first eight slots of each chip in turn, 32..63 the slots from 16,
// 64..95 run down from slot 15, 96..127 down from slot 31.
TXSubsystem::Placement TXSubsystem::Place(uint32_t channel) {
    // Channel 70 is the seventh of its block of eight: chip (70 / 8) % 4 = 0, position 6, group 2,
    // so slot 15 - 6 = 9. The channel must stay below 128, as BASE has one entry for each 32
    // channels.
    const uint32_t chip = (channel / 8) % CHIPS;
    const uint32_t position = channel % 8;
    static constexpr uint32_t BASE[] = {0, 16, 15, 31};
    const uint32_t group = channel / 32;
    const uint32_t slot = group < 2 ? BASE[group] + position : BASE[group] - position;
    return {chip, slot};
}

float TXSubsystem::ClocksPerMicrosecond() const {
    // A clock in MHz is also a count of clocks per microsecond: 130 with the default multiplier of
    // 2, 65 with 1.
    return TX_CLOCK_MHZ * static_cast<float>(multiplier);
}

void TXSubsystem::Initialize() {
    UpdateAllChips(CONFIGURATION, CONFIG_MODE, CONFIG_MODE_RUN);
    for (uint32_t chip = 0; chip < CHIPS; ++chip) {
        management.Write(chip * MANAGEMENT_WINDOW + 4 * MANAGEMENT_CONTROL, 0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Set last, so the multiplier is refused only once every chip has its run mode and the 1 ms
    // wait is over.
    initialized.exchange(true);
}

// The clock model is fixed once the chips run: 1 or 2 times 65 MHz.
void TXSubsystem::SetFrequencyMultiplier(int32_t value) {
    if (initialized.load()) {
        throw TXSubsystemException(
            "Cannot change frequency multiplier after the tx subsystem was initialized.");
    }
    if (value > 2) throw ValidationException("Unsupported TX frequency multiplier.");
    if (value < 1) {
        throw ValidationException(
            fmt::format("Unsupported TX frequency multiplier: {}, minimum: 1", value));
    }
    multiplier = value;
}

void TXSubsystem::SetNumberOfFirings(uint16_t n) {
    if (n == 0) throw TXSubsystemException("Number of firings should be greater than zero.");
    if (n > FIRINGS) {
        throw ValidationException(fmt::format("Exceeded maximum number of firings: {}", FIRINGS));
    }
    // The field holds the last firing index, not the count: one firing stores 0, and FIRINGS
    // stores the highest index CheckFiring accepts. A count of 0 would wrap around here, hence the
    // check above.
    UpdateAllChips(CONFIGURATION, CONFIG_FIRINGS, n - 1u);
}

}  // namespace kaldo
