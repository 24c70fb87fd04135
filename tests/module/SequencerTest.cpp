#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "BoardMemory.h"
#include "ModuleFixture.h"
#include "OstrelExceptions.h"

namespace seq = kaldo::sequencer;

namespace {

class SequencerTest : public ModuleTest {
protected:
    uint32_t Next(uint32_t entry) const {
        return (Memory().Get(BoardMemory::Entry(entry, 7)) >> 8) & 0x3FFF;
    }
    std::string Failure(const std::function<void()>& call) {
        try {
            call();
        } catch (const kaldo::ValidationException& e) {
            return e.what();
        }
        return "no exception";
    }

    // The board of the current configuration (Configure replaces the boards).
    BoardMemory Memory() const { return {bus.GetBoard(0)}; }
};

}  // namespace

TEST_F(SequencerTest, TriggerRing) {
    Memory().Set(BoardMemory::Entry(3, 7), 0x00ABCD00);
    module->SetNTriggers(3);
    EXPECT_EQ(Next(0), 1u);
    EXPECT_EQ(Next(1), 2u);
    EXPECT_EQ(Next(2), 0u);
    EXPECT_EQ(Memory().Get(BoardMemory::Entry(3, 7)), 0x00ABCD00u);  // untouched
    EXPECT_EQ(Failure([&] { module->SetTrigger(100, false, 3, false); }),
              "Exceeded number of triggers: 2");
    module->SetNTriggers(1);
    EXPECT_EQ(Next(0), 0u);
    EXPECT_EQ(Failure([&] { module->SetNTriggers(0); }),
              "Number of triggers below minimum of 1: 0");
    EXPECT_EQ(Failure([&] { module->SetNTriggers(16385); }),
              "Exceeded maximum number of triggers: 16384");
    EXPECT_EQ(Next(0), 0u);
    module->SetNTriggers(16384);
    EXPECT_EQ(Next(16383), 0u);
    EXPECT_EQ(Next(16382), 16383u);
}

TEST_F(SequencerTest, TriggerFields) {
    module->SetNTriggers(3);
    Memory().Set(BoardMemory::Entry(1, 0), 0xFFF00000);
    module->SetTrigger(1, false, 1, false);
    EXPECT_EQ(Memory().Get(BoardMemory::Entry(1, 0)), 0xFFF00000u);
    module->SetTrigger(0, false, 1, false);
    EXPECT_EQ(Memory().Get(BoardMemory::Entry(1, 0)), 0xFFFFFFFFu);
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
        EXPECT_EQ(
            Memory().Get(BoardMemory::Entry(2, 7)) & (seq::CHAIN_SYNC_REQUEST | seq::CHAIN_SYNC_MODE),
            c.bits);
        EXPECT_EQ(Next(2), 0u);  // the chain stays
        EXPECT_EQ(Memory().Get(BoardMemory::Entry(2, 0)), 999u);
    }
}
