/*
 * Sets transmit and receive apertures, channel groups, receive timing and receive channel maps
 * through the module, then reads the raw words from the board's memory and compares them bit by
 * bit. Most tests first fill the words of one firing on all four chips with a known pattern, make
 * the call, and read the words back, so kept bits and refused calls show as an unchanged pattern.
 * The TX side must be initialised before any of this, which the fixture does for each test.
 */
#include <gtest/gtest.h>

#include <bitset>
#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "../common/Failure.h"
#include "BoardMemory.h"
#include "ModuleFixture.h"
#include "OstrelExceptions.h"

namespace tx = kaldo::tx;

namespace {

// Added to a register block's base word, since each block holds one word per firing on each chip.
constexpr uint16_t FIRING = 9;

class ApertureTest : public ModuleTest {
protected:
    // The log is cleared last, so trace counts in a test cover its own calls and not the bring-up.
    void SetUp() override {
        ModuleTest::SetUp();
        module->InitializeTX();  // identity channel map
        logger->Clear();
    }
    // One word per chip, chip 0 first, which is the order of the expected lists below.
    std::vector<uint32_t> Words(uint32_t word) const {
        std::vector<uint32_t> words;
        for (uint32_t chip = 0; chip < 4; ++chip) words.push_back(Memory().Tx(chip, word + FIRING));
        return words;
    }
    void Fill(uint32_t word, uint32_t value) const {
        for (uint32_t chip = 0; chip < 4; ++chip) Memory().SetTx(chip, word + FIRING, value);
    }

    // The board of the current configuration (Configure replaces the boards).
    BoardMemory Memory() const { return {bus.GetBoard(0)}; }
    using Words4 = std::vector<uint32_t>;
};

}  // namespace

TEST_F(ApertureTest, ContiguousAperturesAndTheirTwoTraceLines) {
    // Channels 96 to 127 fill the top eight bits of every chip's word: a run of 32 channels is
    // spread over all four chips.
    module->SetRxAperture(96, 32, FIRING);
    EXPECT_EQ(Words(tx::RX_APERTURE_WORDS),
              (Words4{0xFF000000, 0xFF000000, 0xFF000000, 0xFF000000}));
    // The origin and size form logs its own line, then a second one shows the bitset made from it.
    // A bitset prints its highest bit first, so channels 96 to 127 are the 32 leading ones.
    const auto traces = logger->Messages(velor::TRACE);
    ASSERT_EQ(traces.size(), 2u);
    EXPECT_EQ(traces[0],
              "Calling: 'SetRxAperture' with params: (int) origin = 96 (int) size = 32 firing = 9");
    EXPECT_EQ(traces[1], "Calling: 'SetRxAperture' with params: aperture.to_string() = " +
                             std::string(32, '1') + std::string(96, '0') + " firing = 9");
    module->SetTxAperture(0, 128, FIRING);
    EXPECT_EQ(Words(tx::TX_APERTURE_WORDS),
              (Words4{0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}));
    // Size 0 is valid and clears the words.
    module->SetRxAperture(0, 0, FIRING);
    EXPECT_EQ(Words(tx::RX_APERTURE_WORDS), (Words4{0, 0, 0, 0}));
}

TEST_F(ApertureTest, ContiguousApertureLimitsWriteNothing) {
    Fill(tx::RX_APERTURE_WORDS, 0x12345678);
    Fill(tx::TX_APERTURE_WORDS, 0x12345678);
    // Each case breaks one limit: 100 + 32 = 132 passes the 128 channels although size 32 alone is
    // allowed, and 1 + 128 = 129 does the same for TX. Messages are compared in full.
    const struct {
        std::function<void()> call;
        std::string message;
    } cases[] = {
        {[&] { module->SetRxAperture(100, 32, FIRING); },
         "RX aperture size + origin grater than the number channels"},
        {[&] { module->SetRxAperture(0, 33, FIRING); },
         "RX aperture size grater than the number of RX channels"},
        {[&] { module->SetTxAperture(0, 129, FIRING); },
         "TX aperture size greater than the number of TX channels"},
        {[&] { module->SetTxAperture(1, 128, FIRING); },
         "TX aperture size + origin greater than the number channels"},
        {[&] { module->SetTxAperture(0, 8, 1024); }, "Exceeded maximum firing index of 1023: 1024"},
    };
    for (const auto& c : cases) EXPECT_EQ(Failure(c.call), c.message);
    EXPECT_EQ(Words(tx::RX_APERTURE_WORDS), (Words4(4, 0x12345678)));
    EXPECT_EQ(Words(tx::TX_APERTURE_WORDS), (Words4(4, 0x12345678)));
}

TEST_F(ApertureTest, ChannelMapMovesApertureBits) {
    std::bitset<128> channel8;
    channel8.set(8);
    module->SetTxAperture(channel8, FIRING);
    EXPECT_EQ(Words(tx::TX_APERTURE_WORDS), (Words4{0, 1, 0, 0}));  // chip 1, slot 0
    // The first argument is the place the bit goes to, the second the channel. The map is applied
    // when an aperture is set, so the same bitset must be set again to move.
    module->SetTxChannelMapping(0, 8);
    module->SetTxAperture(channel8, FIRING);
    EXPECT_EQ(Words(tx::TX_APERTURE_WORDS), (Words4{1, 0, 0, 0}));  // chip 0, slot 0
}

TEST_F(ApertureTest, MapEntryBeyondTheChannelsFailsBeforeWriting) {
    Fill(tx::RX_APERTURE_WORDS, 0xABCD);
    // Only the second argument, the channel, is range checked here, as the last line of the test
    // shows with 128.
    module->SetTxChannelMapping(200, 5);  // stored; fails when used
    std::bitset<128> channel5;
    channel5.set(5);
    EXPECT_THROW(module->SetRxAperture(channel5, FIRING), std::out_of_range);
    EXPECT_EQ(Words(tx::RX_APERTURE_WORDS), (Words4(4, 0xABCD)));
    EXPECT_THROW(module->SetTxChannelMapping(3, 128), kaldo::ValidationException);
}

TEST_F(ApertureTest, ActiveChannelGroupNibbles) {
    // Bits 14 to 17 start clear and all others set. Nibble n of the group goes to chip n: 0x8421
    // gives chip 0 the value 1, so bit 14, and chip 3 the value 8, so bit 17.
    Fill(tx::PULSE_WORDS, 0xFFFC3FFF);
    module->SetActiveChannelGroup(std::bitset<16>(0x8421), FIRING);
    EXPECT_EQ(Words(tx::PULSE_WORDS), (Words4{0xFFFC7FFF, 0xFFFCBFFF, 0xFFFD3FFF, 0xFFFE3FFF}));
}

TEST_F(ApertureTest, ReceiveTimingFields) {
    // Multiplier 1 (65 clocks per microsecond) must be chosen before the TX chips start.
    module.reset();
    // SetUp has already started the TX chips, so a new module is needed to choose the multiplier
    // first.
    module.reset(GetOstrel(0, logger));
    module->SetTxFrequencyRange(1);
    module->InitializeTX();
    struct Case {
        float delay;
        uint32_t us, clocks;
    } cases[] = {{2.0e-6f, 0, 0}, {10.5e-6f, 7, 33}, {2.5e-6f, 0, 33}};
    // Half a microsecond is 0.5 * 65 = 32.5 clocks, expected as 33. The 10.5 microsecond case
    // gives 33 << 24 | 7 << 16 | 0xAFFF = 0x2107AFFF; the low half, which includes the receive
    // time, must survive.
    for (const auto& c : cases) {
        Fill(tx::RX_TIMING_WORDS, 0x0000AFFF);
        module->SetRxDelay(c.delay, FIRING);
        EXPECT_EQ(Words(tx::RX_TIMING_WORDS), (Words4(4, c.clocks << 24 | c.us << 16 | 0xAFFF)))
            << c.delay;
    }
    // The receive time owns the low 12 bits, and the 20 bits above must stay set.
    Fill(tx::RX_TIMING_WORDS, 0xFFFFF000);
    module->SetRxTime(5.0e-5f, FIRING);
    EXPECT_EQ(Words(tx::RX_TIMING_WORDS), (Words4(4, 0xFFFFF000 | 50)));
    module->SetRxTime(4096e-6f, FIRING);  // beyond the 12-bit field: wraps
    EXPECT_EQ(Words(tx::RX_TIMING_WORDS), (Words4(4, 0xFFFFF000)));
    EXPECT_THROW(module->SetRxTime(-1e-6f, FIRING), kaldo::ValidationException);
    EXPECT_THROW(module->SetRxDelay(NAN, FIRING), kaldo::ValidationException);
}

TEST_F(ApertureTest, RxChannelMapWords) {
    std::vector<uint8_t> map(32);
    for (uint8_t i = 0; i < 32; ++i) map[i] = static_cast<uint8_t>(31 - i);
    module->SetRxChannelMapping(map, 127);
    // A map takes 32 bytes, one per output channel, and 127 is the highest id.
    const uint64_t base = kaldo::board::SEQUENCER + kaldo::sequencer::RX_MAPS + 32 * 127;
    // Entries 0 to 3 are 31, 30, 29 and 28, or 0x1F down to 0x1C.
    EXPECT_EQ(Memory().Get(base), 0x1C1D1E1Fu);  // entry 0 in the low byte
    EXPECT_EQ(Memory().Get(base + 28), 0x00010203u);
    // Each bad argument is paired with a valid one, so each message comes from its own check.
    EXPECT_EQ(Failure([&] { module->SetRxChannelMapping(std::vector<uint8_t>(31), 0); }),
              "Size of the rx mapping vector must be equal to the number of rx channels.");
    EXPECT_EQ(Failure([&] { module->SetRxChannelMapping(map, 128); }),
              "Exceeded maximum RX map id of 127: 128");
    EXPECT_EQ(Memory().Get(base + 32), 0u);  // nothing past the last map
}
