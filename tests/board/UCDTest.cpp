// The power sequencer monitor: the commands each operation sends and the pauses after them, the
// rail check, and how the words read become numbers.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "UCDFixture.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Strings = std::vector<std::string>;

// A block write: command, byte count, that many zeros.
std::string ZeroBlock(const std::string& command, int length) {
    // The count leaves itself out: a length of 21 gives the command, 0x15 and 21 zeros, 23 bytes
    // in all.
    std::string text = "W " + command + UCDTest::Hex(static_cast<uint8_t>(length));
    for (int i = 0; i < length; ++i) text += " 00";
    return text;
}

TEST_F(UCDTest, EachOperationSendsItsCommandsAndPausesAfterEach) {
    // The full list of transactions is compared, so an extra, missing or reordered one fails. "W
    // 8B R 2" is a command byte followed by a read of two bytes. The pauses come to 1 ms per
    // transaction, so 3 ms for the three of GetUCDVoltage; clearing the faults waits 200 ms.
    const struct {
        const char* name;
        std::function<void()> operation;
        Strings transactions;
        std::chrono::milliseconds pauses;
    } cases[] = {
        {"ClearUCDFaults", [&] { module->ClearUCDFaults(); }, {"W 03"}, 200ms},
        {"GetUCDStatusWord", [&] { module->GetUCDStatusWord(); }, {"W 79 R 2"}, 1ms},
        {"GetUCDStatusByte", [&] { module->GetUCDStatusByte(); }, {"W 78 R 1"}, 1ms},
        {"GetUCDTemperature1", [&] { module->GetUCDTemperature1(); }, {"W 00 11", "W 8D R 2"}, 2ms},
        {"GetUCDTemperature2", [&] { module->GetUCDTemperature2(); }, {"W 00 11", "W 8E R 2"}, 2ms},
        {"GetUCDVoltage",
         [&] { module->GetUCDVoltage(5); },
         {"W 00 05", "W 20 R 1", "W 8B R 2"},
         3ms},
        {"GetUCDCurrent", [&] { module->GetUCDCurrent(5); }, {"W 00 05", "W 8C R 2"}, 2ms},
        {"GetUCDVoltageStatus",
         [&] { module->GetUCDVoltageStatus(6); },
         {"W 00 06", "W 7A R 1"},
         2ms},
        {"GetUCDCurrentStatus",
         [&] { module->GetUCDCurrentStatus(7); },
         {"W 00 07", "W 7B R 1"},
         2ms},
        {"GetUCDCmlStatus", [&] { module->GetUCDCmlStatus(8); }, {"W 00 08", "W 7E R 1"}, 2ms},
        {"GetUCDRailBlockF3", [&] { module->GetUCDRailBlockF3(9); }, {"W 00 09", "W F3 R 6"}, 2ms},
        {"GetUCDBlockD7", [&] { module->GetUCDBlockD7(); }, {"W D7 R 9"}, 1ms},
        {"GetUCDBlockB5", [&] { module->GetUCDBlockB5(); }, {"W B5 R 22"}, 1ms},
        {"ClearUCDBlockB5", [&] { module->ClearUCDBlockB5(); }, {ZeroBlock("B5", 21)}, 1ms},
        {"GetUCDBlockEA", [&] { module->GetUCDBlockEA(); }, {"W EA R 29"}, 1ms},
        {"ClearUCDBlockEA", [&] { module->ClearUCDBlockEA(); }, {ZeroBlock("EA", 28)}, 1ms},
        {"GetUCDFlagEA", [&] { module->GetUCDFlagEA(); }, {"W EA R 1"}, 1ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Board().ClearI2cEvents();
        const auto start = Clock::now();
        c.operation();
        // A lower bound only, since a sleep may last longer than asked.
        EXPECT_GE(Clock::now() - start, c.pauses);
        EXPECT_EQ(Transactions(), c.transactions);
    }
}

TEST_F(UCDTest, RailsAbove23AreRejectedWithoutTraffic) {
    // These calls select the rail's page first, so a bad number has to be refused before that
    // write.
    const std::function<void(uint8_t)> railOperations[] = {
        [&](uint8_t rail) { module->GetUCDVoltage(rail); },
        [&](uint8_t rail) { module->GetUCDCurrent(rail); },
        [&](uint8_t rail) { module->GetUCDVoltageStatus(rail); },
        [&](uint8_t rail) { module->GetUCDCurrentStatus(rail); },
        [&](uint8_t rail) { module->GetUCDCmlStatus(rail); },
        [&](uint8_t rail) { module->GetUCDRailBlockF3(rail); },
    };
    for (size_t i = 0; i < std::size(railOperations); ++i) {
        SCOPED_TRACE(i);
        for (uint8_t rail : {24, 255}) {
            bus.ClearAccesses();
            EXPECT_EQ(Failure<kaldo::UCDException>([&] { railOperations[i](rail); }),
                      "Invalid rail ID");
            EXPECT_EQ(CoreAccesses(), 0u) << "rail " << int{rail};
        }
        Board().ClearI2cEvents();
        // Rail 23, the highest allowed, must still pass. The page write, 0x17, is what the six
        // calls have in common, so only the front of the list is compared.
        railOperations[i](23);
        ASSERT_FALSE(Transactions().empty());
        EXPECT_EQ(Transactions().front(), "W 00 17");
        EXPECT_EQ(Board().UcdPage(), 23u);
    }
}

// Exact words, from a register device of 1-byte registers in the sequencer's place: a command
// reads the registers from its code on.
TEST_F(UCDTest, WordsDecodeAsLinear11AndVoutMode) {
    // Takes the place of the sequencer's own model, so that a case can choose the raw bytes of a
    // word.
    Board().AttachI2cRegisterDevice(SEQUENCER);
    // LINEAR11 keeps a signed exponent in the top five bits and a signed 11-bit mantissa below:
    // 0xFFD8 is exponent 31 - 32 = -1 and mantissa 2008 - 2048 = -40, so -20. READ_VOUT is a
    // signed 16-bit mantissa whose exponent is the low five bits of VOUT_MODE: 0x14 is 20 - 32 =
    // -12, so 0x1000 is 4096 / 4096 = 1 and 0x9000 is -28672 / 4096 = -7. Words arrive low byte
    // first, so the low byte sits at the command's own code.
    const struct {
        const char* name;
        std::vector<std::pair<uint8_t, uint8_t>> registers;
        std::function<double()> reading;
        double expected;
    } cases[] = {
        {"READ_IOUT 0xF234: 564 x 2^-2",
         {{0x8C, 0x34}, {0x8D, 0xF2}},
         [&] { return module->GetUCDCurrent(0); },
         141.0},
        {"READ_TEMPERATURE_1 0xFFD8: -40 x 2^-1",
         {{0x8D, 0xD8}, {0x8E, 0xFF}},
         [&] { return module->GetUCDTemperature1(); },
         -20.0},
        {"READ_TEMPERATURE_2 0xE94D: 333 x 2^-3",
         {{0x8E, 0x4D}, {0x8F, 0xE9}},
         [&] { return module->GetUCDTemperature2(); },
         41.625},
        {"VOUT_MODE 0x14, READ_VOUT 0x1000",
         {{0x20, 0x14}, {0x8B, 0x00}, {0x8C, 0x10}},
         [&] { return module->GetUCDVoltage(0); },
         1.0},
        {"READ_VOUT 0x9000 is signed",
         {{0x20, 0x14}, {0x8B, 0x00}, {0x8C, 0x90}},
         [&] { return module->GetUCDVoltage(0); },
         -7.0},
        {"VOUT_MODE bits 7..5 are not looked at",
         {{0x20, 0xF4}, {0x8B, 0x00}, {0x8C, 0x10}},
         [&] { return module->GetUCDVoltage(0); },
         1.0},
        {"VOUT_MODE exponent +2",
         {{0x20, 0x02}, {0x8B, 0x03}, {0x8C, 0x00}},
         [&] { return module->GetUCDVoltage(0); },
         12.0},
        {"STATUS_WORD low byte first",
         {{0x79, 0x42}, {0x7A, 0x88}},
         [&] { return module->GetUCDStatusWord(); },
         0x8842},
        {"flag EA set", {{0xEA, 0x01}}, [&] { return module->GetUCDFlagEA(); }, 1},
        {"flag EA clear: an even byte", {{0xEA, 0xFE}}, [&] { return module->GetUCDFlagEA(); }, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& [reg, value] : c.registers) Board().SetI2cRegister(SEQUENCER, reg, value);
        // Compared exactly: the expected readings are whole numbers or multiples of 1/8, which a
        // float holds without rounding.
        EXPECT_EQ(c.reading(), c.expected);
        // Commands overlap in this device: 0x8C is both the high byte of READ_VOUT and the low
        // byte of READ_IOUT. Zeroing keeps one case's bytes out of the next.
        for (const auto& [reg, value] : c.registers) Board().SetI2cRegister(SEQUENCER, reg, 0);
    }
}

// The sequencer's own encoding read back: the values a test sets, the words on the wire.
TEST_F(UCDTest, ReadingsFollowTheRailsSet) {
    Board().SetUcdRail(8, 1.0f, 141.0f);  // 1.03 V nominal
    Board().ClearI2cEvents();
    EXPECT_EQ(module->GetUCDVoltage(8), 1.0f);
    // With an exponent of -12, 1.0 V is 4096, or 0x1000, sent low byte first. VOUT_MODE is read
    // before it, so the last read is the word itself.
    EXPECT_EQ(LastBytesRead(), (std::vector<uint8_t>{0x00, 0x10}));
    EXPECT_EQ(module->GetUCDCurrent(8), 141.0f);
    EXPECT_EQ(LastBytesRead(), (std::vector<uint8_t>{0x34, 0xF2}));

    Board().SetUcdTemperatures(-20.0f, 41.625f);
    EXPECT_EQ(module->GetUCDTemperature1(), -20.0f);
    EXPECT_EQ(module->GetUCDTemperature2(), 41.625f);

    // Rail 8 keeps its values from above: 1.0 V against 1.03 V nominal is about 3 % low and still
    // in range.
    for (uint8_t rail = 0; rail <= kaldo::ucd::LAST_RAIL; ++rail) {
        SCOPED_TRACE(int{rail});
        const float volts = Board().UcdRailVoltage(rail);
        const float amps = Board().UcdRailCurrent(rail);
        EXPECT_NEAR(module->GetUCDVoltage(rail), volts, 1.0 / 2048);
        // The step of a LINEAR11 value grows with the value, so the tolerance does too. At 141 A
        // the step is 0.25 A, rounding may cost 0.125 A, and about 0.142 A is allowed.
        EXPECT_NEAR(module->GetUCDCurrent(rail), amps, amps / 1000 + 1.0 / 1024);
        EXPECT_EQ(module->GetUCDVoltageStatus(rail), 0u) << "every rail in range";
    }
}

}  // namespace
