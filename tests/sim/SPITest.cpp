// The SPI master cores: status bits that follow each word on the wire, routing by slave select,
// the core's word width, overruns and the never-ready fault.

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <thread>

#include "SimTestSupport.h"
#include "frontend/SPIRegisters.h"

namespace {

namespace map = kaldo::board;
using namespace kaldo::spi;
using namespace std::chrono_literals;
using simtest::Clock;
using simtest::InTime;
using simtest::Late;
using simtest::Until;

// Status bits the driver does not name.
constexpr uint32_t STATUS_ROE = 1u << 3;
constexpr uint32_t STATUS_TOE = 1u << 4;
constexpr uint32_t STATUS_E = 1u << 8;
// Nothing in txdata and nothing in the shift register. Comparing the whole status with this also
// proves that RRDY and the error bits are down.
constexpr uint32_t IDLE = STATUS_TRDY | STATUS_TMT;

class SimSpi : public simtest::OpenBoardTest {
protected:
    uint32_t Status(uint64_t spi = map::AFE0_SPI) const { return Read(spi + STATUS); }
    // Starts from the board's present timing, so only the SPI bit time changes.
    void SetBitTime(std::chrono::nanoseconds bit) {
        sim::BoardTiming timing = Board().Timing();
        timing.spiBit = bit;
        Board().SetTiming(timing);
    }
    // One word with whatever slave select holds: write txdata, wait for RRDY, read rxdata.
    uint32_t Shift(uint64_t spi, uint32_t word) {
        Write(spi + TXDATA, word);
        // The caller must have read the previous answer. An RRDY left up would end this wait at
        // once and hand back the old word.
        EXPECT_TRUE(Until(Clock::now(), [&] { return Status(spi) & STATUS_RRDY; }));
        return Read(spi + RXDATA);
    }
};

TEST_F(SimSpi, StatusFollowsAWordOnTheWire) {
    constexpr auto BIT = 2ms;  // txdata to shift register: 2 ms; on the wire: 48 ms
    SetBitTime(BIT);
    Write(map::AFE0_SPI + SLAVESELECT, 1);
    EXPECT_EQ(Status(), IDLE);
    // Declared outside the lambda because the checks after InTime measure from the start of the
    // try that was accepted.
    Clock::time_point start;
    // One register write a try; a late try's word ends, and its answer is read, before the next.
    const auto [full, shifting] = InTime([&]() -> std::optional<std::pair<uint32_t, uint32_t>> {
        EXPECT_TRUE(Until(Clock::now(), [&] { return Status() & STATUS_TMT; }));
        // Takes down an RRDY left by an earlier try, so the wait further down can only see the
        // answer to this word.
        Read(map::AFE0_SPI + RXDATA);
        start = Clock::now();
        Write(map::AFE0_SPI + TXDATA, 0x010074);
        const uint32_t full = Status();
        // After one bit time the word may already have left txdata, so a status read that late
        // proves nothing and the try is given up.
        if (Late(start, BIT)) return std::nullopt;
        const auto loaded = Until(start, [&] { return Status() & STATUS_TRDY; });
        EXPECT_TRUE(loaded);
        if (loaded) {
            EXPECT_GE(*loaded, BIT);
        }
        const uint32_t shifting = Status();
        // One bit time to load plus 24 on the wire is 25, or 50 ms. Past that the word could be
        // finished and the second status no longer shows it shifting.
        if (Late(start, 25 * BIT)) return std::nullopt;
        return std::pair{full, shifting};
    });
    EXPECT_EQ(full, 0u) << "txdata full, word to go out";
    EXPECT_EQ(shifting, STATUS_TRDY) << "txdata free, the word still shifting";

    const auto shifted = Until(start, [&] { return Status() & STATUS_RRDY; });
    ASSERT_TRUE(shifted);
    EXPECT_GE(*shifted, 25 * BIT);
    EXPECT_EQ(Status(), IDLE | STATUS_RRDY);
    EXPECT_EQ(Read(map::AFE0_SPI + RXDATA), 0u) << "a register write answers 0";
    EXPECT_EQ(Status(), IDLE) << "reading rxdata takes RRDY down";
    const std::vector<uint32_t> words = Board().AfeWords(0);
    EXPECT_FALSE(words.empty());
    // Each try sends the word once more, so the log may hold several copies. The check is that it
    // holds nothing else.
    EXPECT_EQ(std::count(words.begin(), words.end(), 0x010074u), std::ssize(words));
}

TEST_F(SimSpi, AWordWaitsBehindTheOneShiftingAndOverrunsAreFlagged) {
    // Sent before the clock is slowed. Transfer also leaves slave select at 1, which the plain
    // txdata writes below rely on.
    Transfer(map::AFE0_SPI, 0x010074);  // register 1 := 0x74
    constexpr auto BIT = 1ms;
    SetBitTime(BIT);
    const auto start = Clock::now();
    Write(map::AFE0_SPI + TXDATA, 0x000002);  // read-back on
    ASSERT_TRUE(Until(start, [&] { return Status() & STATUS_TRDY; }));
    Write(map::AFE0_SPI + TXDATA, 0x010000);  // waits in txdata: reads register 1
    EXPECT_EQ(Status() & STATUS_TRDY, 0u);
    Write(map::AFE0_SPI + TXDATA, 0x020000);  // txdata full: lost
    EXPECT_EQ(Status() & (STATUS_TOE | STATUS_E), STATUS_TOE | STATUS_E);

    // Waits for TMT, not RRDY, because RRDY already rises after the first word. At 1 ms a bit the
    // limit is 1 + 2 * 24 = 49 ms.
    const auto both = Until(start, [&] { return Status() & STATUS_TMT; });
    ASSERT_TRUE(both);
    EXPECT_GE(*both, 49 * BIT) << "one clock to load, then two words of 24";
    EXPECT_EQ(Status(), IDLE | STATUS_RRDY | STATUS_ROE | STATUS_TOE | STATUS_E)
        << "the second answer overwrote the unread first";
    // The first answer was lost because rxdata was not read between the two words. What remains is
    // register 1, as set by the Transfer at the start.
    EXPECT_EQ(Read(map::AFE0_SPI + RXDATA), 0x74u);
    Write(map::AFE0_SPI + STATUS, 0);
    EXPECT_EQ(Status(), IDLE) << "writing status clears the errors";
    // 0x020000, written while txdata was full, never reached the chip.
    EXPECT_EQ(Board().AfeWords(0), (std::vector<uint32_t>{0x010074, 0x000002, 0x010000}));
}

TEST_F(SimSpi, WordsReachTheChipsSelected) {
    Transfer(map::AFE0_SPI, 0x010011);
    Transfer(map::AFE1_SPI, 0x010022);
    Transfer(map::AFE0_SPI, 0x000002);  // read-back on in AFE 0
    EXPECT_EQ(Board().AfeRegister(0, 1), 0x11u);
    EXPECT_EQ(Board().AfeRegister(1, 1), 0x22u);

    Write(map::AFE0_SPI + SLAVESELECT, 0x2);
    EXPECT_EQ(Shift(map::AFE0_SPI, 0x010000), 0u) << "no chip behind slave select 1";
    // Bit 0 is set along with bit 1, so AFE 0 hears the word and its answer comes through.
    Write(map::AFE0_SPI + SLAVESELECT, 0x3);
    EXPECT_EQ(Shift(map::AFE0_SPI, 0x010000), 0x11u);
    Write(map::AFE0_SPI + SLAVESELECT, 0);
    EXPECT_EQ(Shift(map::AFE0_SPI, 0x010000), 0u) << "none selected";
    // The read of register 1 was shifted three times, but the chip logged it once, for slave
    // select 0x3.
    EXPECT_EQ(Board().AfeWords(0), (std::vector<uint32_t>{0x010011, 0x000002, 0x010000}));
    EXPECT_EQ(Board().AfeWords(1), std::vector<uint32_t>{0x010022});
    EXPECT_EQ(Read(map::AFE0_SPI + SLAVESELECT), 0u);
}

TEST_F(SimSpi, WordWidthIsTheCoresOwn) {
    Transfer(map::AFE0_SPI, 0xFF010074);
    EXPECT_EQ(Board().AfeWords(0), std::vector<uint32_t>{0x010074}) << "24 bits";

    constexpr auto BIT = 2ms;
    SetBitTime(BIT);
    const uint64_t port = map::TX_FPGA_UPDATE_0;  // 8-bit words
    Write(port + SLAVESELECT, 1);
    const auto start = Clock::now();
    Write(port + TXDATA, 0x1234);
    EXPECT_EQ(Status(port) & STATUS_TMT, 0u);
    // At 2 ms a bit an 8-bit word is done after 9 bit times, 18 ms. Looking at 20 ms leaves one
    // bit time to spare and is far ahead of the 50 ms a 24-bit word needs.
    std::this_thread::sleep_until(start + 10 * BIT);  // load and 8 bits; 24 would take 25
    EXPECT_EQ(Status(port), IDLE | STATUS_RRDY);
    EXPECT_EQ(Read(port + RXDATA), 0u) << "the TX FPGA answers an opcode byte with 0";
}

TEST_F(SimSpi, NeverReadyCoreDropsItsWords) {
    Board().SetSpiNeverReady(map::LMK_SPI);
    Write(map::LMK_SPI + SLAVESELECT, 1);
    Write(map::LMK_SPI + TXDATA, 0x000080);
    // Must come before the first status read: the writes alone do not count as the fault firing,
    // the read below does.
    EXPECT_FALSE(Board().FaultFired(sim::BoardFault::SpiNeverReady)) << "nothing seen yet";
    EXPECT_EQ(Status(map::LMK_SPI), 0u);
    EXPECT_TRUE(Board().FaultFired(sim::BoardFault::SpiNeverReady));
    EXPECT_TRUE(Board().LmkWords().empty());
    EXPECT_EQ(Board().LmkAttempts(), 0u);
    Transfer(map::AFE0_SPI, 0x010074);
    EXPECT_EQ(Board().AfeWords(0).size(), 1u) << "the other masters work";

    // Switching the fault off also resets its fired flag, and the core reports idle again without
    // the dropped word turning up.
    Board().SetSpiNeverReady(map::LMK_SPI, false);
    EXPECT_FALSE(Board().FaultFired(sim::BoardFault::SpiNeverReady));
    EXPECT_EQ(Status(map::LMK_SPI), IDLE);
    // Only the address of an SPI master is accepted here; SYSTEM_ID is refused.
    EXPECT_THROW(Board().SetSpiNeverReady(map::SYSTEM_ID), std::logic_error);
}

}  // namespace
