/*
 * Drives the sequencer through the module's public calls and checks the result in the simulated
 * board: the trigger entries in its memory, the order of its register writes and its strobe
 * counters. The entry tests program a ring first, then read single words of an entry back through
 * Memory(). The register tests preset MODE with Poke, or clear the bus's access log, right before
 * the call under test, so that what they read afterwards comes from that call.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "../common/Failure.h"
#include "BoardMemory.h"
#include "ModuleFixture.h"
#include "OstrelExceptions.h"

namespace seq = kaldo::sequencer;

namespace {

class SequencerTest : public ModuleTest {
protected:
    // Word 7 of an entry holds the index of the entry that follows it, in the 14 bits from bit 8
    // up. The mask 0x3FFF is 16383, the highest index a ring can have.
    uint32_t Next(uint32_t entry) const {
        return (Memory().Get(BoardMemory::Entry(entry, 7)) >> 8) & 0x3FFF;
    }

    // The board of the current configuration (Configure replaces the boards).
    BoardMemory Memory() const { return {bus.GetBoard(0)}; }
};

}  // namespace

TEST_F(SequencerTest, TriggerRing) {
    // Entry 3 lies just past a ring of three, so a link loop that ran one entry too far would
    // overwrite this pattern.
    Memory().Set(BoardMemory::Entry(3, 7), 0x00ABCD00);
    module->SetNTriggers(3);
    EXPECT_EQ(Next(0), 1u);
    EXPECT_EQ(Next(1), 2u);
    EXPECT_EQ(Next(2), 0u);
    EXPECT_EQ(Memory().Get(BoardMemory::Entry(3, 7)), 0x00ABCD00u);  // untouched
    // The message gives the highest valid index, not the count: a ring of 3 ends at index 2.
    EXPECT_EQ(Failure([&] { module->SetTrigger(100, false, 3, false); }),
              "Exceeded number of triggers: 2");
    module->SetNTriggers(1);
    EXPECT_EQ(Next(0), 0u);
    EXPECT_EQ(Failure([&] { module->SetNTriggers(0); }),
              "Number of triggers below minimum of 1: 0");
    EXPECT_EQ(Failure([&] { module->SetNTriggers(16385); }),
              "Exceeded maximum number of triggers: 16384");
    // A rejected count leaves the ring as it was: entry 0 still links to itself, where a longer
    // ring would have made it point to 1.
    EXPECT_EQ(Next(0), 0u);
    module->SetNTriggers(16384);
    EXPECT_EQ(Next(16383), 0u);
    EXPECT_EQ(Next(16382), 16383u);
}

TEST_F(SequencerTest, TriggerFields) {
    module->SetNTriggers(3);
    // The time shares its word with 12 upper bits that must survive. The stored value is the time
    // minus one: 1 gives 0, and 0 wraps round to all ones in the low 20 bits.
    Memory().Set(BoardMemory::Entry(1, 0), 0xFFF00000);
    module->SetTrigger(1, false, 1, false);
    EXPECT_EQ(Memory().Get(BoardMemory::Entry(1, 0)), 0xFFF00000u);
    module->SetTrigger(0, false, 1, false);
    EXPECT_EQ(Memory().Get(BoardMemory::Entry(1, 0)), 0xFFFFFFFFu);
    // syncMode counts only together with syncReq, and then its bit replaces the request bit. The
    // last case repeats the third to show that the mode bit is cleared again.
    struct Case {
        bool syncReq, syncMode;
        uint32_t bits;
    } cases[] = {{false, false, 0},
                 {false, true, 0},
                 {true, false, seq::CHAIN_SYNC_REQUEST},
                 {true, true, seq::CHAIN_SYNC_MODE},
                 {true, false, seq::CHAIN_SYNC_REQUEST}};
    for (const auto& c : cases) {
        module->SetTrigger(1000, c.syncReq, 2, c.syncMode);
        EXPECT_EQ(Memory().Get(BoardMemory::Entry(2, 7)) &
                      (seq::CHAIN_SYNC_REQUEST | seq::CHAIN_SYNC_MODE),
                  c.bits);
        EXPECT_EQ(Next(2), 0u);  // the chain stays
        EXPECT_EQ(Memory().Get(BoardMemory::Entry(2, 0)), 999u);
    }
}

namespace {

constexpr uint64_t COMMAND = kaldo::board::SEQUENCER + seq::COMMAND;
constexpr uint64_t MODE = kaldo::board::SEQUENCER + seq::MODE;
constexpr uint64_t DISPATCHER = kaldo::board::RX_DMA_DISPATCHER;

}  // namespace

// The dispatcher is stopped, reset and its interrupt enabled before the sequencer is touched;
// then the mode bits, then the command bits, one read-modify-write each.
TEST_F(SequencerTest, EnableSequencerOrder) {
    auto& board = bus.GetBoard(0);
    board.Poke(kaldo::board::BAR, MODE, 0xC1);  // running, waiting on both overflows
    bus.ClearAccesses();
    module->EnableSequencer(1);
    // The host's own writes: the running sequencer's interrupts are acknowledged meanwhile.
    std::vector<std::pair<uint64_t, uint32_t>> writes;
    for (const auto& a : bus.Accesses()) {
        if (a.write && a.offset != kaldo::board::IRQ_SOURCE) writes.emplace_back(a.offset, a.value);
    }
    // Clearing the dispatcher's interrupt writes back the status word it read, with bit 9 set.
    ASSERT_EQ(writes.size(), 12u);
    // The status word differs from the other writes in that only bit 9 is checked. It comes third,
    // after stop and reset, and is taken out so that the rest can be compared exactly.
    EXPECT_EQ(writes[2].first, DISPATCHER);
    EXPECT_TRUE(writes[2].second & 0x200);
    writes.erase(writes.begin() + 2);
    // From 0xC1 the mode gains bit 4, then bit 5, and loses bit 6, then bit 7, while run bit 0
    // stays set. In the command word 0x10 and 0x20 are not carried into the next write, but 0x02
    // is, which gives 0x03.
    const std::vector<std::pair<uint64_t, uint32_t>> expected = {
        {DISPATCHER + 4, 0x1},   // stop
        {DISPATCHER + 4, 0x3},   // reset
        {DISPATCHER + 4, 0x10},  // interrupt enable (the reset cleared stop)
        {MODE, 0xD1},           {MODE, 0xF1},    {MODE, 0xB1},    {MODE, 0x31},
        {COMMAND, 0x10},        {COMMAND, 0x20}, {COMMAND, 0x02}, {COMMAND, 0x03},
    };
    EXPECT_EQ(writes, expected);
    EXPECT_EQ(board.SequencerStrobes(4), 1u);
    EXPECT_EQ(board.SequencerStrobes(5), 1u);
}

TEST_F(SequencerTest, DispatcherFailureLeavesTheSequencerAlone) {
    auto& board = bus.GetBoard(0);
    board.SetDispatcherNeverStops();
    bus.ClearAccesses();
    EXPECT_THROW(module->EnableSequencer(0), kaldo::MSGDMAException);
    // Reads count as well as writes: after the failed stop neither register may be accessed at
    // all.
    for (const auto& a : bus.Accesses()) {
        EXPECT_TRUE(a.offset != COMMAND && a.offset != MODE) << std::hex << a.offset;
    }
    board.SetDispatcherNeverStops(false);
}

TEST_F(SequencerTest, TriggerControlsAndStrobes) {
    auto& board = bus.GetBoard(0);
    // The run bit starts clear with its neighbours set, so a start or stop that wrote the whole
    // register would show.
    board.Poke(kaldo::board::BAR, MODE, 0xF0);
    module->TriggerStart();
    EXPECT_EQ(board.Peek(kaldo::board::BAR, MODE), 0xF1u);
    module->TriggerStop();
    EXPECT_EQ(board.Peek(kaldo::board::BAR, MODE), 0xF0u);
    module->TriggerSync();
    module->TriggerSync();
    EXPECT_EQ(board.SequencerStrobes(2), 2u);
    module->SWTrigger();
    module->SWNextTX();
    module->SWNextTX();
    EXPECT_EQ(board.SoftwareTriggers(), 1u);
    EXPECT_EQ(board.NextTxStrobes(), 2u);
}

TEST_F(SequencerTest, EnableTransmitSetsBothBitsOnEveryChip) {
    module->EnableTransmit();
    for (uint32_t chip = 0; chip < 4; ++chip) {
        EXPECT_EQ(Memory().Tx(chip, kaldo::tx::CONFIGURATION),
                  kaldo::tx::CONFIG_TRANSMIT_ARM | kaldo::tx::CONFIG_TRANSMIT_ENABLE);
    }
}
