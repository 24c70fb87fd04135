/*
 * Checks the register words that the transmit subsystem writes for delays, frequencies, pulse
 * fields, firing counts and start-up. The fixture builds a subsystem on a simulated device; the
 * tests preset words through SetWord, call a setter, then read the raw words back through Word.
 * Presets fill the bits around a field with ones, which shows that a setter changes its own field
 * and keeps its neighbours. Refused calls are checked for exception type or message, and in
 * several tests for leaving the words as they were. The multiplier has to be chosen before
 * Initialize, which locks it.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "../common/Failure.h"
#include "../common/SimDevice.h"
#include "OstrelExceptions.h"
#include "transmit/TXRegisters.h"
#include "transmit/TXSubsystem.h"

using kaldo::TXSubsystem;
using kaldo::TXSubsystemException;
using kaldo::ValidationException;
namespace board = kaldo::board;
namespace tx = kaldo::tx;

namespace {

class TXSubsystemTest : public SimDeviceTest {
protected:
    // The base SetUp has to run first, because the subsystem is built on the device pointer read
    // right after it.
    void SetUp() override {
        SimDeviceTest::SetUp();
        subsystem = std::make_unique<TXSubsystem>(device.get(), board::BAR,
                                                  board::TX_FPGA_REGISTERS, board::TX_MANAGEMENT);
    }
    // Word indexes count 32-bit words inside one chip's register window, hence the factor of 4 for
    // the byte address.
    uint32_t Word(uint32_t chip, uint32_t word) {
        return MemoryWord(board::TX_FPGA_REGISTERS + chip * tx::CHIP_WINDOW + 4ull * word);
    }
    void SetWord(uint32_t chip, uint32_t word, uint32_t value) {
        SetMemoryWord(board::TX_FPGA_REGISTERS + chip * tx::CHIP_WINDOW + 4ull * word, value);
    }
    uint32_t DelayWord(uint32_t channel, uint32_t firing) {
        const auto place = TXSubsystem::Place(channel);
        return Word(place.chip, firing * 32 + place.slot);
    }

    std::unique_ptr<TXSubsystem> subsystem;
};

// One row of the delay table: us is expected from bit 8 up and clk in the low 8 bits of the delay
// word. A NaN in returned means the return value is not compared.
struct DelayCase {
    int multiplier;
    float delay;
    uint32_t us;
    uint32_t clk;
    float returned;
};

}  // namespace

// Each run of 8 channels goes to the next of the 4 chips, starting again every 32 channels. Slots
// rise with the channel below 64 and fall from 64 on: channel 63 is chip 3, slot 16 + 7 = 23,
// while channel 70 is chip 0, slot 15 - 6 = 9.
TEST(TXPlacementTest, ChannelToChipAndSlot) {
    struct Case {
        uint32_t channel, chip, slot;
    } cases[] = {{0, 0, 0},   {7, 0, 7},    {8, 1, 0},   {31, 3, 7}, {32, 0, 16},
                 {63, 3, 23}, {64, 0, 15},  {71, 0, 8},  {70, 0, 9}, {95, 3, 8},
                 {96, 0, 31}, {120, 3, 31}, {127, 3, 24}};
    for (const auto& c : cases) {
        const auto place = TXSubsystem::Place(c.channel);
        EXPECT_EQ(place.chip, c.chip) << c.channel;
        EXPECT_EQ(place.slot, c.slot) << c.channel;
    }
}

// At multiplier 1 a microsecond is 65 clocks, at multiplier 2 it is 130. Rows with a nonzero us
// store 4 clocks fewer than the remainder: 2.1 us is 2 us plus 6.5 clocks, rounded to 7 and stored
// as 3, while the returned delay still counts all 7. An exact 2 us is stored as 1 us plus 65 - 4 =
// 61 clocks. The largest row is 15 us plus 259 clocks, stored as 255.
TEST_F(TXSubsystemTest, DelayEncodingTable) {
    const DelayCase cases[] = {
        {1, 0.0f, 0, 0, 0.0f},
        {1, 1.0e-6f, 0, 65, 1.0e-6f},  // the borrow leaves us at 0: no correction
        {1, 2.0e-6f, 1, 61, 2.0e-6f},
        {1, 2.1e-6f, 2, 3, (2.0f + 7.0f / 65.0f) * 1e-6f},
        {1, 0.5e-6f, 0, 33, (33.0f / 65.0f) * 1e-6f},  // 32.5 rounds away from zero
        {1, 18.0e-6f, 15, 191, 18.0e-6f},
        {1, 1.5e-5f + 259.0f / 65e6f, 15, 255, std::nanf("")},
        {2, 1.0e-6f, 0, 130, 1.0e-6f},
        {2, 0.5e-6f, 0, 65, 0.5e-6f},
        {2, 2.0e-6f, 1, 126, 2.0e-6f},
    };
    for (const auto& c : cases) {
        subsystem->SetFrequencyMultiplier(c.multiplier);
        // Channel 5 sits on chip 0 in slot 5, and each firing takes 32 words, so firing 3 is at 3
        // * 32 + 5. The 12 cleared bits are the two delay fields.
        SetWord(0, 3 * 32 + 5, 0xFFFFF000);  // bits outside the fields stay
        const float returned = subsystem->SetDelay(5, c.delay, 3);
        if (!std::isnan(c.returned)) {
            EXPECT_FLOAT_EQ(returned, c.returned) << c.delay;
        }
        EXPECT_EQ(Word(0, 3 * 32 + 5), 0xFFFFF000 | c.us << 8 | c.clk)
            << "multiplier " << c.multiplier << " delay " << c.delay;
    }
}

TEST_F(TXSubsystemTest, DelayErrorsWriteNothing) {
    // The limit depends on the multiplier. Here it is 15 us plus 259 clocks of 65 MHz, about 18.98
    // us, which six decimals print as 0.000019.
    subsystem->SetFrequencyMultiplier(1);
    EXPECT_EQ(Failure<TXSubsystemException>([&] { subsystem->SetDelay(5, -1e-9f, 3); }),
              "Tx delay cannot be negative.");
    EXPECT_EQ(Failure<TXSubsystemException>([&] { subsystem->SetDelay(70, 2e-5f, 3); }),
              "Requested delay 0.000020 for channel 70 firing 3 exceeds max delay of 0.000019");
    EXPECT_EQ(Failure<ValidationException>([&] { subsystem->SetDelay(5, 1e-6f, 1024); }),
              "Exceeded maximum firing index of 1023: 1024");
    EXPECT_EQ(Failure<ValidationException>([&] { subsystem->SetDelay(128, 1e-6f, 0); }),
              "Exceeded maximum TX channel of 127: 128");
    EXPECT_EQ(Failure<ValidationException>([&] { subsystem->SetDelay(5, std::nanf(""), 0); }),
              "Tx delay must be finite: nan");
    EXPECT_EQ(Failure<ValidationException>([&] { subsystem->SetDelay(5, INFINITY, 0); }),
              "Tx delay must be finite: inf");
    // Slot 9 is where channel 70 lands, so this covers the delay refused for being too long.
    for (uint32_t chip = 0; chip < 4; ++chip) EXPECT_EQ(Word(chip, 3 * 32 + 9), 0u);
    // The index comes to 32768, or 1024 * 32, where a firing 1024 would begin.
    EXPECT_EQ(Word(0, 1023 * 32 + 31 + 1), 0u);  // first word past the delay table
}

// The expected result is the multiplied 65 MHz clock divided by 2 * (code + 1). For 1 MHz at
// multiplier 1 the exact code is 32.5 - 1 = 31.5, which rounds to 32, so the frequency returned is
// 65 MHz / 66 and not the one requested.
TEST_F(TXSubsystemTest, FrequencyTable) {
    struct Case {
        int multiplier;
        float frequency;
        uint32_t code;
        float returned;
    } cases[] = {
        {1, 1e6f, 32, 65e6f / 66},  {1, 32.5e6f, 0, 32.5e6f}, {1, 507812.5f, 63, 507812.5f},
        {2, 2e6f, 32, 130e6f / 66}, {2, 65e6f, 0, 65e6f},
    };
    for (const auto& c : cases) {
        subsystem->SetFrequencyMultiplier(c.multiplier);
        // The six cleared bits hold the code, 0 to 63; the ones above them must survive the write.
        for (uint32_t chip = 0; chip < 4; ++chip) SetWord(chip, tx::PULSE_WORDS + 7, 0xFFFFFFC0);
        EXPECT_FLOAT_EQ(subsystem->SetFrequency(c.frequency, 7), c.returned);
        // A frequency belongs to a firing and not to a channel, so all four chips must carry the
        // same code.
        for (uint32_t chip = 0; chip < 4; ++chip) {
            EXPECT_EQ(Word(chip, tx::PULSE_WORDS + 7), 0xFFFFFFC0 | c.code) << c.frequency;
        }
    }
}

TEST_F(TXSubsystemTest, FrequencyErrorsWriteNothing) {
    subsystem->SetFrequencyMultiplier(1);
    // 500 kHz needs code 65 - 1 = 64, one more than six bits can hold. Code 63 gives 65 MHz / 128
    // = 507812.5 Hz, the lowest frequency within reach.
    EXPECT_EQ(
        Failure<TXSubsystemException>([&] { subsystem->SetFrequency(500e3f, 0); }),
        "Requested frequency 500000.000000 for firing 0 exceeds max frequency of 507812.500000");
    // Far below the range the code does not fit 8 bits: it must not wrap into a valid code.
    EXPECT_THROW(subsystem->SetFrequency(124e3f, 0), TXSubsystemException);
    EXPECT_THROW(subsystem->SetFrequency(1e-3f, 0), TXSubsystemException);
    // Values that are not positive finite numbers raise a ValidationException, unlike finite
    // frequencies that are merely out of range.
    for (float bad : {0.0f, -1e6f, std::nanf(""), INFINITY}) {
        EXPECT_THROW(subsystem->SetFrequency(bad, 0), ValidationException) << bad;
    }
    EXPECT_THROW(subsystem->SetFrequency(1e6f, 1024), ValidationException);
    EXPECT_EQ(Word(0, tx::PULSE_WORDS), 0u);
    // Doubling the clock doubles the lowest frequency to 1015625 Hz, so the 1 MHz that multiplier
    // 1 accepts is refused here.
    subsystem->SetFrequencyMultiplier(2);
    EXPECT_EQ(
        Failure<TXSubsystemException>([&] { subsystem->SetFrequency(1e6f, 2); }),
        "Requested frequency 1000000.000000 for firing 2 exceeds max frequency of 1015625.000000");
    // At and above the TX clock (130 MHz) the nearest code is -1, an 8-bit 255: rejected with the
    // same message, not programmed as some other code.
    for (float high : {130e6f, 200e6f, 3.4e38f}) {
        EXPECT_EQ(Failure<TXSubsystemException>([&] { subsystem->SetFrequency(high, 2); }),
                  fmt::format("Requested frequency {:f} for firing 2 exceeds max frequency of "
                              "1015625.000000",
                              high));
    }
    // The exact code is 130 / 258 - 1, about -0.496, which rounds to 0. It goes to firing 3 so
    // that the word of firing 2 can still be checked for zero below.
    EXPECT_FLOAT_EQ(subsystem->SetFrequency(129e6f, 3), 65e6f);  // still nearest to code 0
    for (uint32_t chip = 0; chip < 4; ++chip) EXPECT_EQ(Word(chip, tx::PULSE_WORDS + 2), 0u);
}

TEST_F(TXSubsystemTest, PulseFieldsOnAllChips) {
    // Clears bits 12 to 15, where the invert and CW settings show up in this word.
    for (uint32_t chip = 0; chip < 4; ++chip) SetWord(chip, tx::RX_TIMING_WORDS + 9, 0xFFFF0FFF);
    subsystem->SetHalfPeriods(15, 9);
    subsystem->SetInvert(7, 9);
    subsystem->SetCw(1, 9);
    // SetInvert and SetCw together reach into two words: bits 12 and 13 of the pulse word, and
    // bits 13 and 15 of the RX timing word. The half periods start at bit 6 of the pulse word.
    for (uint32_t chip = 0; chip < 4; ++chip) {
        EXPECT_EQ(Word(chip, tx::PULSE_WORDS + 9), 15u << 6 | 1u << 12 | 1u << 13);
        EXPECT_EQ(Word(chip, tx::RX_TIMING_WORDS + 9), 0xFFFFAFFFu);
    }
    // Switching both off must clear just their own bits and leave the half periods of 15 in place.
    subsystem->SetCw(0, 9);
    subsystem->SetInvert(0, 9);
    for (uint32_t chip = 0; chip < 4; ++chip) {
        EXPECT_EQ(Word(chip, tx::PULSE_WORDS + 9), 15u << 6);
        EXPECT_EQ(Word(chip, tx::RX_TIMING_WORDS + 9), 0xFFFF0FFFu);
    }
}

TEST_F(TXSubsystemTest, NumberOfFirings) {
    for (uint32_t chip = 0; chip < 4; ++chip) SetWord(chip, tx::CONFIGURATION, 0xFFFFF000);
    // The field holds the count less one: 1024 firings are stored as 1023, or 0x3FF, in the low
    // ten bits. That is why a count of 0 has no encoding.
    subsystem->SetNumberOfFirings(1024);
    for (uint32_t chip = 0; chip < 4; ++chip) EXPECT_EQ(Word(chip, tx::CONFIGURATION), 0xFFFFF3FFu);
    EXPECT_EQ(Failure<ValidationException>([&] { subsystem->SetNumberOfFirings(1025); }),
              "Exceeded maximum number of firings: 1024");
    EXPECT_EQ(Failure<TXSubsystemException>([&] { subsystem->SetNumberOfFirings(0); }),
              "Number of firings should be greater than zero.");
    // The two refused counts have left the earlier value standing.
    EXPECT_EQ(Word(3, tx::CONFIGURATION), 0xFFFFF3FFu);
}

TEST_F(TXSubsystemTest, MultiplierRules) {
    EXPECT_EQ(Failure<ValidationException>([&] { subsystem->SetFrequencyMultiplier(3); }),
              "Unsupported TX frequency multiplier.");
    EXPECT_EQ(Failure<ValidationException>([&] { subsystem->SetFrequencyMultiplier(0); }),
              "Unsupported TX frequency multiplier: 0, minimum: 1");
    subsystem->Initialize();
    EXPECT_EQ(Failure<TXSubsystemException>([&] { subsystem->SetFrequencyMultiplier(2); }),
              "Cannot change frequency multiplier after the tx subsystem was initialized.");
}

TEST_F(TXSubsystemTest, InitializeThenVersionFromTheManagementWindow) {
    EXPECT_EQ(subsystem->ReadFirmwareVersion(), 0u);  // not initialized: no access at all
    for (uint32_t chip = 0; chip < 4; ++chip) {
        // Initialize must replace the FF in bits 16 to 23 with 02 and keep the low 16 bits.
        SetWord(chip, tx::CONFIGURATION, 0x00FF1234);
        SetMemoryWord(board::TX_MANAGEMENT + chip * tx::MANAGEMENT_WINDOW + 4 * 78, 0xDEAD);
        // Gives each chip a different version byte, so a wrong chip order would show in the
        // combined number.
        SetMemoryWord(board::TX_MANAGEMENT + chip * tx::MANAGEMENT_WINDOW + 4 * 79, 0xA1 + chip);
    }
    subsystem->Initialize();
    for (uint32_t chip = 0; chip < 4; ++chip) {
        EXPECT_EQ(Word(chip, tx::CONFIGURATION), 0x00021234u);
        EXPECT_EQ(MemoryWord(board::TX_MANAGEMENT + chip * tx::MANAGEMENT_WINDOW + 4 * 78), 0u);
    }
    // Chip 0 supplies the lowest byte and chip 3 the highest.
    EXPECT_EQ(subsystem->ReadFirmwareVersion(), 0xA4A3A2A1u);
}

TEST_F(TXSubsystemTest, EnableTransmitArmsThenEnables) {
    subsystem->EnableTransmit();
    // Compares the whole word, so both bits must be left set and no others with them.
    for (uint32_t chip = 0; chip < 4; ++chip) {
        EXPECT_EQ(Word(chip, tx::CONFIGURATION),
                  tx::CONFIG_TRANSMIT_ARM | tx::CONFIG_TRANSMIT_ENABLE);
    }
}
