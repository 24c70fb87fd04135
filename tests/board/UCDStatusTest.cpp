// The power sequencer's status as the monitor reads it: a failed rail, an over-current, faults
// latched until cleared, communication faults, and the device blocks.

#include <vector>

#include "UCDFixture.h"

namespace {

using namespace kaldo::ucd;
using Bytes = std::vector<uint8_t>;

const std::string NACK =
    "[OSTREL] NACK after address phase - slave device not present or not responding";

TEST_F(UCDTest, FailedRailShowsUntilClearedAndGone) {
    constexpr uint8_t RAIL = 7;
    // Taken while the rail is still healthy, as the reference for the 0.8 factor below.
    const float nominal = Board().UcdRailVoltage(RAIL);
    Board().SetUcdRailFault(RAIL);
    // Setting the fault does not count as firing it; the mark is expected once the failed rail
    // itself has been read.
    EXPECT_FALSE(Board().FaultFired(sim::BoardFault::UcdRailFault));
    EXPECT_EQ(module->GetUCDVoltageStatus(2), 0u) << "the other rails are fine";

    EXPECT_NEAR(module->GetUCDVoltage(RAIL), 0.8f * nominal, 0.001);
    EXPECT_TRUE(Board().FaultFired(sim::BoardFault::UcdRailFault));
    EXPECT_EQ(module->GetUCDVoltageStatus(RAIL), VOUT_UV_FAULT | VOUT_UV_WARNING);
    EXPECT_EQ(module->GetUCDCurrentStatus(RAIL), 0u);
    // The page is still the rail's: the summary of its status.
    EXPECT_EQ(module->GetUCDStatusWord(),
              STATUS_WORD_VOUT | STATUS_WORD_POWER_GOOD_N | STATUS_BYTE_NONE_OF_THE_ABOVE);
    // The byte has no under-voltage bit, so the failed rail shows only through the catch-all. An
    // over-voltage fault has a bit of its own.
    EXPECT_EQ(module->GetUCDStatusByte(), STATUS_BYTE_NONE_OF_THE_ABOVE);

    // Clearing drops the latched bits but not their cause: the rail still sits at 0.8 of nominal,
    // so the next status read shows them again.
    module->ClearUCDFaults();
    EXPECT_EQ(module->GetUCDVoltageStatus(RAIL), VOUT_UV_FAULT | VOUT_UV_WARNING)
        << "still out of range: flagged again";

    Board().SetUcdRailFault(RAIL, false);
    EXPECT_FALSE(Board().FaultFired(sim::BoardFault::UcdRailFault));
    EXPECT_EQ(module->GetUCDVoltageStatus(RAIL), VOUT_UV_FAULT | VOUT_UV_WARNING)
        << "latched until cleared";
    module->ClearUCDFaults();
    EXPECT_EQ(module->GetUCDVoltageStatus(RAIL), 0u);
    EXPECT_EQ(module->GetUCDStatusWord(), 0u);
}

TEST_F(UCDTest, LimitsOfVoltageCurrentAndTemperature) {
    // 6 % above 3.3 V is 3.498 V, enough for the warning but not for the fault, while 4.8 A, the
    // limit itself, already counts as over-current.
    Board().SetUcdRail(2, 3.3f * 1.06f, 2 * 2.4f);  // over-voltage warning, at the current limit
    EXPECT_EQ(module->GetUCDVoltageStatus(2), VOUT_OV_WARNING);
    EXPECT_EQ(module->GetUCDCurrentStatus(2), IOUT_OC_FAULT | IOUT_OC_WARNING);
    EXPECT_EQ(module->GetUCDStatusByte(),
              STATUS_BYTE_IOUT_OC_FAULT | STATUS_BYTE_NONE_OF_THE_ABOVE);

    // 20 % above 1.8 V is 2.16 V, past both limits. Rail 2 was not cleared, yet its over-current
    // is missing from the byte below, because the summary follows the page, now 4.
    Board().SetUcdRail(4, 1.8f * 1.2f, 0.0f);
    EXPECT_EQ(module->GetUCDVoltageStatus(4), VOUT_OV_FAULT | VOUT_OV_WARNING);
    EXPECT_EQ(module->GetUCDStatusByte(),
              STATUS_BYTE_VOUT_OV_FAULT | STATUS_BYTE_NONE_OF_THE_ABOVE);

    Board().SetUcdTemperatures(90.0f, 40.0f);
    // Tested with a mask because rail 4's over-voltage bits are still latched in the same byte.
    EXPECT_TRUE(module->GetUCDStatusByte() & STATUS_BYTE_TEMPERATURE);
    EXPECT_FALSE(Board().FaultFired(sim::BoardFault::UcdRailFault)) << "values, not the fault";
}

// What the device does not take: an unknown command, a page beyond the rails, a block cut short.
// It refuses the byte, the master reports the missing acknowledge, STATUS_CML tells why.
TEST_F(UCDTest, CommunicationFaultsShowInStatusCml) {
    // The bytes go straight through the master, since the module itself refuses rail 24 before any
    // traffic. 24 is one past the last rail; the block write announces 3 bytes and sends 3, but B5
    // holds 21.
    const struct {
        const char* name;
        Bytes bytes;
        uint8_t cml;
    } cases[] = {
        {"unknown command", {0x55}, CML_INVALID_COMMAND},
        {"page 24", {PAGE, 24}, CML_INVALID_DATA},
        {"block count not the block's", {BLOCK_B5, 3, 0, 0, 0}, CML_INVALID_DATA},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Failure<kaldo::I2CException>(
                      [&] { master->Write(SEQUENCER, c.bytes.data(), c.bytes.size()); }),
                  NACK);
        EXPECT_EQ(module->GetUCDCmlStatus(0), c.cml);
        EXPECT_EQ(module->GetUCDStatusByte(), STATUS_BYTE_CML);
        // Communication faults are latched too, so without this clear one case's bit would still
        // be set in the next.
        module->ClearUCDFaults();
        EXPECT_EQ(module->GetUCDCmlStatus(0), 0u);
    }
    EXPECT_EQ(Board().UcdBlock(BLOCK_B5)[0], 0xB0) << "the short block changed nothing";
}

TEST_F(UCDTest, BlocksAreReadWithTheirCountAndCleared) {
    // Puts the length in front, as the device answers a block read: 21 data bytes become 22, the
    // first of them 21.
    auto withCount = [](const Bytes& data) {
        Bytes bytes = {static_cast<uint8_t>(data.size())};
        bytes.insert(bytes.end(), data.begin(), data.end());
        return bytes;
    };
    EXPECT_EQ(module->GetUCDBlockB5(), withCount(Board().UcdBlock(BLOCK_B5)));
    EXPECT_EQ(module->GetUCDBlockD7(), withCount(Board().UcdBlock(BLOCK_D7)));
    EXPECT_EQ(module->GetUCDBlockEA(), withCount(Board().UcdBlock(BLOCK_EA)));
    EXPECT_EQ(module->GetUCDRailBlockF3(4), withCount(Board().UcdBlock(BLOCK_F3, 4)));
    EXPECT_NE(Board().UcdBlock(BLOCK_F3, 4), Board().UcdBlock(BLOCK_F3, 5)) << "one per rail";
    EXPECT_EQ(module->GetUCDBlockB5().size(), 22u);
    EXPECT_EQ(module->GetUCDBlockEA().size(), 29u);

    module->ClearUCDBlockB5();
    EXPECT_EQ(Board().UcdBlock(BLOCK_B5), Bytes(21, 0));
    EXPECT_EQ(module->GetUCDBlockB5(), withCount(Bytes(21, 0)));
    EXPECT_NE(Board().UcdBlock(BLOCK_EA), Bytes(28, 0)) << "only the block written";
    module->ClearUCDBlockEA();
    EXPECT_EQ(module->GetUCDBlockEA(), withCount(Bytes(28, 0)));
    EXPECT_EQ(module->GetUCDCmlStatus(0), 0u) << "both block writes were whole";

    // The flag is bit 0 of the first byte the device answers: of this device, the block's count.
    Board().SetUcdBlock(BLOCK_EA, Bytes(28, 0xFF));
    // The count is 28, an even number, so the flag reads false although every data byte has bit 0
    // set. Taking the bit from the data would give true.
    EXPECT_FALSE(module->GetUCDFlagEA());
}

}  // namespace
