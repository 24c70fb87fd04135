// The analog front end chips behind their SPI masters: register writes, the read-back rules and
// the chip that does not read back.

#include <stdexcept>

#include "SimTestSupport.h"
#include "frontend/AFE58JD18Registers.h"

namespace {

namespace map = kaldo::board;

class SimAfe : public simtest::OpenBoardTest {};

// A word is 24 bits: the register in the top 8, the data in the low 16. 0xC3ABCD thus means
// register 0xC3 with data 0xABCD.
TEST_F(SimAfe, ReadBackAnswersWithoutWritingAndRegisterZeroAlwaysWrites) {
    struct Step {
        uint32_t word;
        uint32_t answer;
        const char* what;
    };
    // The order matters, as each step works on the state left by those before it. Register 0 with
    // the value 2 turns read-back on, 3 leaves it on, and 0 can turn it off only because register
    // 0 is still written in that mode.
    const Step steps[] = {
        {0x010074, 0, "read-back off: a write, answering 0"},
        {0xC3ABCD, 0, "another write"},
        {0x000002, 0, "read-back on"},
        {0x010000, 0x74, "reads register 1"},
        {0xC31234, 0xABCD, "data bits do not matter: still a read"},
        {0x020000, 0, "a register never written reads 0"},
        {0x000003, 0, "register 0 is written while read-back is on"},
        {0x000000, 0, "read-back off"},
        {0xC30000, 0, "a write again"},
    };
    std::vector<uint32_t> words;
    for (const Step& step : steps) {
        EXPECT_EQ(Transfer(map::AFE0_SPI, step.word), step.answer) << step.what;
        words.push_back(step.word);
    }
    // The later word 0x010000 was a read; had it been written, this register would now hold 0.
    EXPECT_EQ(Board().AfeRegister(0, 0x01), 0x74u);
    EXPECT_EQ(Board().AfeRegister(0, 0xC3), 0u);
    EXPECT_EQ(Board().AfeRegister(0, kaldo::afe::SERIAL_CONTROL), 0u);
    // The log keeps all nine words in order, those that only read included.
    EXPECT_EQ(Board().AfeWords(0), words);
    EXPECT_TRUE(Board().AfeWords(1).empty());
    EXPECT_EQ(Board().AfeRegister(1, 0x01), 0u) << "the other chip is untouched";

    Board().ClearChipWords();
    EXPECT_TRUE(Board().AfeWords(0).empty());
    EXPECT_THROW(Board().AfeWords(2), std::out_of_range);
}

TEST_F(SimAfe, TestPatternRegisterHoldsWhatWasWritten) {
    // This is register 2 with data 0x0380, the value expected as TEST_PATTERN_ON.
    Transfer(map::AFE1_SPI, 0x020380);
    EXPECT_EQ(Board().AfeRegister(1, kaldo::afe::TEST_PATTERN), kaldo::afe::TEST_PATTERN_ON);
    Transfer(map::AFE1_SPI, 0x020000);
    EXPECT_EQ(Board().AfeRegister(1, kaldo::afe::TEST_PATTERN), 0u);
}

TEST_F(SimAfe, ChipThatDoesNotReadBackAnswersZero) {
    Board().SetAfeNoReadBack(1);
    Transfer(map::AFE1_SPI, 0x010074);
    Transfer(map::AFE1_SPI, 0x000002);
    // The fault is armed but has not fired: writes do not set it off. It counts as fired only
    // after the read below, which answers 0 although the register holds 0x74.
    EXPECT_FALSE(Board().FaultFired(sim::BoardFault::AfeNoReadBack)) << "writes still work";
    EXPECT_EQ(Board().AfeRegister(1, 0x01), 0x74u);
    EXPECT_EQ(Transfer(map::AFE1_SPI, 0x010000), 0u);
    EXPECT_TRUE(Board().FaultFired(sim::BoardFault::AfeNoReadBack));

    Transfer(map::AFE0_SPI, 0x010074);
    Transfer(map::AFE0_SPI, 0x000002);
    EXPECT_EQ(Transfer(map::AFE0_SPI, 0x010000), 0x74u) << "the other chip reads back";
    EXPECT_THROW(Board().SetAfeNoReadBack(2), std::out_of_range);
}

}  // namespace
