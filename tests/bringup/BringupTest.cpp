/*
 * Runs the bring-up on a healthy simulated board and compares what the driver wrote, in order,
 * with the expected register words. Where the writes matter, a test clears the access log, calls
 * the module and pulls one register's writes out with WritesTo; for the clock chip, TableWords
 * then cuts the register table out of that stream. State left on the board, such as the clock
 * range or a delay word, is read from the simulation itself. Other tests cover calls outside the
 * steps: watchdog state, synchronization, transmit range and delays.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "BringupFixture.h"
#include "OstrelExceptions.h"
#include "frontend/SPIRegisters.h"

namespace map = kaldo::board;
using namespace std::chrono;

namespace {

constexpr uint64_t LMK_TXDATA = map::LMK_SPI + kaldo::spi::TXDATA;
constexpr uint64_t AFE0_TXDATA = map::AFE0_SPI + kaldo::spi::TXDATA;
constexpr uint64_t AFE1_TXDATA = map::AFE1_SPI + kaldo::spi::TXDATA;
constexpr uint32_t READ_BIT = 1u << 23;

// The words of the register table: those after the last set-up word, up to the first lock query.
std::vector<uint32_t> TableWords(const std::vector<uint32_t>& sent) {
    // The order of the tests in the loop matters: with the set-up word tested last, it opens the
    // table without becoming part of it. Reads before it are skipped, as nothing counts until the
    // table is open. Without the set-up word the result is empty.
    std::vector<uint32_t> table;
    bool inTable = false;
    for (uint32_t word : sent) {
        if (inTable && (word & READ_BIT)) break;
        if (inTable) table.push_back(word);
        if (word == 0x014A33) inTable = true;
    }
    return table;
}

}  // namespace

TEST_F(BringupTest, HealthyBoardRunsAllFourSteps) {
    for (int step = 1; step <= 4; ++step) {
        bus.ClearAccesses();
        const auto start = steady_clock::now();
        module->Initialize(step);
        const auto ms = duration_cast<milliseconds>(steady_clock::now() - start).count();
        std::printf("Initialize(%d): %lld ms, %zu trapped accesses\n", step,
                    static_cast<long long>(ms), bus.Accesses().size());
        if (step == 1) {
            const auto table = TableWords(WritesTo(LMK_TXDATA));
            // Ends the test before the fixed indexes below could run past a short table. A word is
            // a register address above an 8-bit value: 0x01000F is 0x0F for register 0x100, and
            // the last entry, 110, is for 0x16E.
            ASSERT_EQ(table.size(), 111u);
            EXPECT_EQ(table[0], 0x01000Fu);
            EXPECT_EQ(table[8], 0x01080Fu);
            EXPECT_EQ(table[1], 0x010155u);
            EXPECT_EQ(table.back(), 0x016E13u);
            EXPECT_EQ(Board().LmkProgrammedRange(), 2);
        }
        if (step == 3) {
            // Seven register writes, then a read of register 0x01 in three words: read-back on,
            // address, read-back off.
            const std::vector<uint32_t> setup = {0x010074, 0x038010, 0x040001, 0x490004, 0x530003,
                                                 0x4B0100, 0x500002, 0x000002, 0x010000, 0x000000};
            EXPECT_EQ(WritesTo(AFE0_TXDATA), setup);
            EXPECT_EQ(WritesTo(AFE1_TXDATA), setup);
        }
    }
    EXPECT_TRUE(Board().LmkSysrefEnabled());
    EXPECT_NO_THROW(module->CheckFirmwareVersion());
    const auto traces = logger->Messages(velor::TRACE);
    for (const char* internal :
         {"Calling: 'Powerup'", "Calling: 'InitializeClocks'", "Calling: 'InitializeSysref'",
          "Calling: 'InitializeDDR4'", "Calling: 'InitializeRX'", "Calling: 'InitializeTX'"}) {
        // The logger is not cleared between steps, so a count of 1 means that no later step ran
        // the stage again.
        EXPECT_EQ(std::count(traces.begin(), traces.end(), internal), 1) << internal;
    }
}

TEST_F(BringupTest, RangeOneDiffersOnlyInTheDividerWords) {
    module->Initialize(1);
    const auto range2 = TableWords(WritesTo(LMK_TXDATA));
    module.reset();
    module.reset(GetOstrel(0, logger));
    // Has to come before step 1, which writes the dividers for the range; a new module starts at
    // range 2.
    module->SetTxFrequencyRange(1);
    bus.ClearAccesses();
    module->Initialize(1);
    const auto range1 = TableWords(WritesTo(LMK_TXDATA));
    ASSERT_EQ(range1.size(), 111u);
    ASSERT_EQ(range2.size(), 111u);
    for (size_t i = 0; i < range1.size(); ++i) {
        // Range 1 has the value 0x1E, or 30, where range 2 has 0x0F, or 15, in registers 0x100 and
        // 0x108.
        if (i == 0) {
            EXPECT_EQ(range1[i], 0x01001Eu);
        } else if (i == 8) {
            EXPECT_EQ(range1[i], 0x01081Eu);
        } else {
            EXPECT_EQ(range1[i], range2[i]) << i;
        }
    }
    EXPECT_EQ(Board().LmkProgrammedRange(), 1);
}

TEST_F(BringupTest, PowerupSequence) {
    bus.ClearAccesses();
    module->Initialize(1);
    // Offset 0x10 sets the bits written and 0x14 clears them, leaving the others alone, so a
    // logged value shows just the lines that the write moved.
    const std::vector<uint32_t> resetSets = WritesTo(map::RESET_PIO + 0x10);
    const std::vector<uint32_t> expectedSets = {map::RESET_CORE_PLL, map::RESET_XCVR,
                                                map::RESET_JESD_CSR, map::RESET_JESD_LINK};
    ASSERT_GE(resetSets.size(), 4u);
    EXPECT_EQ(std::vector<uint32_t>(resetSets.begin(), resetSets.begin() + 4), expectedSets);
    // Clearing this bit holds DDR4 in reset until step 3 sets it.
    EXPECT_EQ(WritesTo(map::RESET_PIO + 0x14).front(), map::RESET_DDR4);
    EXPECT_EQ(Board().WatchdogState(), 2u);  // power-up request taken
    const auto controlClears = WritesTo(map::CONTROL_PIO + 0x14);
    const auto controlSets = WritesTo(map::CONTROL_PIO + 0x10);
    EXPECT_EQ(controlClears.front(), map::CONTROL_TX_RESET);
    ASSERT_GE(controlSets.size(), 3u);
    EXPECT_EQ(controlSets[0], map::CONTROL_TX_POWER);
    EXPECT_EQ(controlSets[1], map::CONTROL_TX_HOLD);
    EXPECT_EQ(controlSets[2], map::CONTROL_CLOCKS);
}

TEST_F(BringupTest, WatchdogStatesAndSynchronize) {
    const std::pair<uint32_t, bool> states[] = {{1, false}, {2, false}, {4, true}};
    for (auto [state, down] : states) {
        Board().SetWatchdogState(state);
        EXPECT_EQ(module->IsPowereddown(), down) << state;
    }
    bus.ClearAccesses();
    module->Synchronize();
    // One set and one clear of the same bit make a pulse, and comparing whole lists rules out
    // writes of other control bits here.
    EXPECT_EQ(WritesTo(map::CONTROL_PIO + 0x10), (std::vector<uint32_t>{map::CONTROL_SYNC}));
    EXPECT_EQ(WritesTo(map::CONTROL_PIO + 0x14), (std::vector<uint32_t>{map::CONTROL_SYNC}));
}

TEST_F(BringupTest, WrongStepWritesNothing) {
    // 0 and 5 lie just outside the valid 1 to 4. The step is refused before the board is even
    // read, hence the empty log.
    for (int step : {0, 5, -1}) {
        bus.ClearAccesses();
        logger->Clear();
        EXPECT_EQ(Failure<velor::OstrelException>([&] { module->Initialize(step); }),
                  "Wrong initialization step");
        EXPECT_TRUE(bus.Accesses().empty()) << step;
        EXPECT_EQ(logger->Messages(velor::TRACE).size(), 1u);
    }
}

TEST_F(BringupTest, TransmitPathAndItsFrequencyRange) {
    BringUp(4);
    EXPECT_EQ(module->GetTxFirmwareVersion(), 0xA0A0A0A0u);
    // The clock model is fixed once the TX chips run; the range is stored all the same.
    EXPECT_EQ(Failure<kaldo::TXSubsystemException>([&] { module->SetTxFrequencyRange(1); }),
              "Cannot change frequency multiplier after the tx subsystem was initialized.");
    EXPECT_EQ(module->GetTxFrequencyRange(), 1);
    EXPECT_EQ(Failure<kaldo::ValidationException>([&] { module->SetTxDelay(128, 1e-6f, 0); }),
              "Exceeded maximum TX channel of 127: 128");
}

TEST_F(BringupTest, DelaysFollowTheChannelMap) {
    // Slot 9 is word 3 * 32 + 9 = 105 of the transmit registers, byte offset 420. The 3 is also
    // the last argument of the SetTxDelay calls below.
    auto delayWord = [&](uint32_t slot) {
        uint32_t value = 0;
        std::memcpy(&value,
                    Board().Memory(map::BAR, map::TX_FPGA_REGISTERS + 4ull * (3 * 32 + slot)),
                    sizeof value);
        return value;
    };
    // Before the TX chips start every logical channel drives physical channel 0.
    module->SetTxDelay(5, 0.5e-6f, 3);
    EXPECT_EQ(delayWord(0), 65u);  // multiplier 2: half a microsecond is 65 clocks
    module->InitializeTX();
    module->SetTxChannelMapping(70, 5);
    module->SetTxDelay(5, 1.0e-6f, 3);  // physical channel 70: chip 0, slot 9
    // Twice the delay gives twice the clocks, and with the mapping the word has moved from slot 0
    // to slot 9.
    EXPECT_EQ(delayWord(9), 130u);
}
