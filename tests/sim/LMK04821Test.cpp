// The clock chip behind its SPI master: register read-back, the programming that makes its PLLs
// lock, the lock faults and the SYSREF words.

#include <cstdio>
#include <sstream>
#include <string>
#include <thread>

#include "SimTestSupport.h"

namespace {

namespace map = kaldo::board;
using namespace std::chrono_literals;
using sim::BoardFault;
using simtest::Clock;
using simtest::Until;

// Each word carries the register number from bit 8 up and the data in the low byte, so this one
// writes 0x80 to register 0. The chip model counts a programming attempt from it.
constexpr uint32_t RESET_WORD = 0x000080;
constexpr uint32_t SETUP[] = {0x000010, 0x014902, 0x014A03, 0x014A33};  // SPI and PLL1 pins
// Bit 23 asks for a read: 0x818200 is 0x800000 plus register 0x182 shifted left by 8, with a zero
// data byte. PLL2 reports in the next register, 0x183.
constexpr uint32_t READ_PLL1 = 0x818200;
constexpr uint32_t READ_PLL2 = 0x818300;
constexpr uint32_t PLL_LOCKED = 1u << 1;
// Register 0x143 is written twice, 0x11 then 0x12, so the final register contents cannot tell
// whether the order was kept; the model has to follow the words as they arrive.
constexpr uint32_t SYSREF_WORDS[] = {0x0144FF, 0x014311, 0x014312, 0x013902};

// The words of registers 256..366 in the driver's register export, dividers set for `range`.
std::vector<uint32_t> TableWords(int range) {
    // The include pastes the export in as a string literal, so the test programs the same text the
    // driver's table holds.
    static const char* const TEXT =
#include "frontend/LMK04821Table.inc"
        ;
    std::istringstream lines(TEXT);
    std::vector<uint32_t> words;
    for (std::string line; std::getline(lines, line);) {
        unsigned reg = 0;
        unsigned word = 0;
        // A line that does not give both a register number and a hex word is skipped, not treated
        // as an error.
        if (std::sscanf(line.c_str(), "R%u\t0x%x", &reg, &word) != 2) continue;
        if (reg < 256 || reg > 366) continue;
        // The two divider registers are rebuilt from scratch, whatever the export says: register
        // 256 becomes 0x01001E for range 1 and 0x01000F for range 2, register 264 becomes 0x01081E
        // or 0x01080F.
        if (reg == 256 || reg == 264) word = (reg << 8) | (range == 1 ? 30 : 15);
        words.push_back(word);
    }
    return words;
}

// A whole programming attempt: the reset word, the set-up words, the table.
std::vector<uint32_t> Programming(int range) {
    // The order fixes the indexes used by the spoiling cases below: word 0 is the reset, 1 to 4
    // the set-up and 5 the first table word.
    std::vector<uint32_t> words = {RESET_WORD};
    words.insert(words.end(), std::begin(SETUP), std::end(SETUP));
    const std::vector<uint32_t> table = TableWords(range);
    words.insert(words.end(), table.begin(), table.end());
    return words;
}

class SimLmk : public simtest::OpenBoardTest {
protected:
    void SetLockTimes(std::chrono::nanoseconds pll1, std::chrono::nanoseconds pll2) {
        // The whole timing is copied and written back, so the delays of the other cores keep their
        // values.
        sim::BoardTiming timing = Board().Timing();
        timing.lmkPll1Lock = pll1;
        timing.lmkPll2Lock = pll2;
        Board().SetTiming(timing);
    }
    uint32_t Send(uint32_t word) { return Transfer(map::LMK_SPI, word); }
    void Send(const std::vector<uint32_t>& words) {
        for (uint32_t word : words) Send(word);
    }
    // Polling the lock is itself an SPI transfer and so lands in the board's word log; a read
    // among the table words does not spoil a programming.
    bool Pll1() { return Send(READ_PLL1) & PLL_LOCKED; }
    bool Pll2() { return Send(READ_PLL2) & PLL_LOCKED; }
};

TEST_F(SimLmk, ReadsReturnTheRegisterInTheSameTransfer) {
    EXPECT_EQ(Send(0x1FFD5A), 0u) << "a write answers 0";
    // 0x9FFDFF is the read bit plus address 0x1FFD and data 0xFF. The next check shows that this
    // 0xFF did not replace the stored 0x5A.
    EXPECT_EQ(Send(0x9FFDFF), 0x5Au) << "read bit 23, 13-bit address, data ignored";
    EXPECT_EQ(Board().LmkRegister(0x1FFD), 0x5Au) << "a read writes nothing";
    EXPECT_EQ(Send(0x814900), 0u);
    EXPECT_EQ(Board().LmkWords(), (std::vector<uint32_t>{0x1FFD5A, 0x9FFDFF, 0x814900}));
    // 13 address bits reach 8191, so 8192 is the first register number outside the map.
    EXPECT_THROW(Board().LmkRegister(8192), std::out_of_range);
}

TEST_F(SimLmk, ValidProgrammingLocksPll1ThenPll2AfterSettling) {
    constexpr auto PLL1 = 20ms;
    constexpr auto PLL2 = 40ms;
    SetLockTimes(PLL1, PLL2);
    // Both ranges run on the same board, so the second pass also shows that a new reset word drops
    // the first pass's locks and range.
    for (int range : {1, 2}) {
        SCOPED_TRACE(range);
        std::vector<uint32_t> words = Programming(range);
        const uint32_t last = words.back();
        words.pop_back();
        Send(words);
        EXPECT_EQ(Board().LmkProgrammedRange(), 0) << "one word short";
        // The clock is read before the last word goes out. The measured time can then only come
        // out longer than the model's delay, which keeps the lower-bound checks valid on a slow
        // machine.
        const auto start = Clock::now();
        Send(last);
        EXPECT_EQ(Board().LmkProgrammedRange(), range);
        EXPECT_FALSE(Pll1()) << "settling";
        const auto pll1 = Until(start, [&] { return Pll1(); });
        ASSERT_TRUE(pll1);
        EXPECT_GE(*pll1, PLL1);
        // PLL2 is timed from the same start as PLL1, so its 40 ms include the 20 ms PLL1 needs.
        const auto pll2 = Until(start, [&] { return Pll2(); });
        ASSERT_TRUE(pll2);
        EXPECT_GE(*pll2, PLL2);
        EXPECT_TRUE(Board().LmkLocked());
    }
    EXPECT_EQ(Board().LmkAttempts(), 2u);
    Send(RESET_WORD);
    EXPECT_FALSE(Pll1()) << "a reset unlocks";
    EXPECT_FALSE(Board().LmkLocked());
    EXPECT_EQ(Board().LmkAttempts(), 3u);
    // The set-up words had left 0x33 in register 0x14A, so a zero here comes from the reset.
    EXPECT_EQ(Board().LmkRegister(0x14A), 0u) << "and clears the registers";
}

TEST_F(SimLmk, OnlyTheCompleteTableInOrderLocks) {
    // With no settling time, a PLL that stays unlocked means the programming was refused, not that
    // it is still settling.
    SetLockTimes(0ns, 0ns);
    Send(TableWords(2));
    EXPECT_FALSE(Pll1()) << "no reset word: no programming attempt";

    using Words = std::vector<uint32_t>;
    // Each entry damages a valid range 2 programming in one way. w[5] and w[13] are the divider
    // registers 256 and 264: 0x01081E puts the range 1 divider 30 beside the range 2 divider 15,
    // while 0x010010 with 0x010810 sets 16 twice, which belongs to neither range.
    const struct {
        const char* what;
        void (*spoil)(Words& words);
    } cases[] = {
        {"two words swapped", [](Words& w) { std::swap(w[20], w[21]); }},
        {"a wrong value", [](Words& w) { w[60] ^= 1; }},
        {"dividers of both ranges", [](Words& w) { w[13] = 0x01081E; }},
        {"a divider of no range", [](Words& w) { w[5] = 0x010010, w[13] = 0x010810; }},
        {"the last word missing", [](Words& w) { w.pop_back(); }},
        {"another register inside the table", [](Words& w) { w.insert(w.begin() + 30, 0x000010); }},
        {"a register twice", [](Words& w) { w.insert(w.begin() + 30, w[29]); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The fresh list starts with a reset word, so a spoiled case cannot carry over into the
        // next one.
        Words words = Programming(2);
        c.spoil(words);
        Send(words);
        EXPECT_EQ(Board().LmkProgrammedRange(), 0);
        EXPECT_FALSE(Pll1());
        EXPECT_FALSE(Pll2());
    }
    Words words = Programming(1);
    words.insert(words.begin() + 40, READ_PLL1);
    Send(words);
    EXPECT_EQ(Board().LmkProgrammedRange(), 1) << "reads inside the table do not matter";
    EXPECT_TRUE(Pll1() && Pll2());
}

TEST_F(SimLmk, PllsLockOnlyFromTheAttemptSet) {
    SetLockTimes(0ns, 0ns);
    Board().SetLmkLocksFromAttempt(3);
    // The reset word alone counts as an attempt, which makes the two full programmings below
    // numbers 2 and 3.
    Send(RESET_WORD);  // attempt 1, never completed
    EXPECT_FALSE(Board().FaultFired(BoardFault::LmkLocksLate)) << "only a valid programming";
    Send(Programming(2));  // attempt 2
    // Attempt 2 is valid but comes before the third, so the model withholds the lock and records
    // the fault at that moment.
    EXPECT_TRUE(Board().FaultFired(BoardFault::LmkLocksLate));
    EXPECT_FALSE(Pll1());
    Send(Programming(2));  // attempt 3
    EXPECT_TRUE(Pll1() && Pll2());
    EXPECT_EQ(Board().LmkAttempts(), 3u);
}

TEST_F(SimLmk, NeverLockingPlls) {
    SetLockTimes(0ns, 0ns);
    Board().SetLmkNeverLocks();
    Send(Programming(1));
    EXPECT_TRUE(Board().FaultFired(BoardFault::LmkNeverLocks));
    EXPECT_FALSE(Pll1());
    EXPECT_FALSE(Pll2());
    EXPECT_EQ(Board().LmkProgrammedRange(), 1) << "the programming itself was valid";

    // Switching the fault off also clears its record, as the check below shows. The PLLs are then
    // programmed again, so that the PLL2 fault acts on a new attempt.
    Board().SetLmkNeverLocks(false);
    Board().SetLmkPll2NeverLocks();
    EXPECT_FALSE(Board().FaultFired(BoardFault::LmkNeverLocks));
    Send(Programming(1));
    EXPECT_TRUE(Board().FaultFired(BoardFault::LmkPll2NeverLocks));
    EXPECT_TRUE(Pll1());
    EXPECT_FALSE(Pll2());
    EXPECT_FALSE(Board().LmkLocked());
}

TEST_F(SimLmk, SysrefTurnsOnWithItsFourWordsInARow) {
    EXPECT_FALSE(Board().LmkSysrefEnabled());
    Send({SYSREF_WORDS[0], SYSREF_WORDS[1], SYSREF_WORDS[3], SYSREF_WORDS[2]});
    EXPECT_FALSE(Board().LmkSysrefEnabled()) << "out of order";
    // The first word is sent twice. The last four words still form the sequence, so the model must
    // not give up when a repeated first word breaks a match already begun.
    Send({SYSREF_WORDS[0], SYSREF_WORDS[0], SYSREF_WORDS[1], SYSREF_WORDS[2], SYSREF_WORDS[3]});
    EXPECT_TRUE(Board().LmkSysrefEnabled());
    EXPECT_EQ(Board().LmkRegister(0x139), 0x02u);
    Send(RESET_WORD);
    EXPECT_FALSE(Board().LmkSysrefEnabled());
}

}  // namespace
