// The potentiometer-set HV supply driver over the emulated supply board.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "FakeI2CMaster.h"
#include "FakeLogger.h"
#include "FakeSupplyBoards.h"
#include "IHV.h"
#include "hv/VoltrimCalibration.h"

using fake::R;
using fake::Transaction;
using fake::W;

namespace {

using Log = std::vector<Transaction>;

void Append(Log& log, const Log& more) {
    log.insert(log.end(), more.begin(), more.end());
}

// The five transactions for one potentiometer: connect its channel alone, enable writes, send the
// position, disable writes, disconnect. Position 1023 goes out as 0x07, 0xFF.
Log WritePosition(unsigned channel, uint16_t p) {
    return {W(0x70, {static_cast<uint8_t>(1 << channel)}), W(0x2F, {0x1C, 0x02}),
            W(0x2F, {static_cast<uint8_t>(0x04 | (p >> 8)), static_cast<uint8_t>(p)}),
            W(0x2F, {0x1C, 0x00}), W(0x70, {0x00})};
}

Log Rails(uint16_t hvp, uint16_t hvm) {
    Log log;
    for (unsigned channel : {0u, 1u}) Append(log, WritePosition(channel, hvp));
    for (unsigned channel : {2u, 3u}) Append(log, WritePosition(channel, hvm));
    return log;
}

// One output change is a read-modify-write of register 1: select it, read the old byte, write the
// new one. `before` is what the board must answer.
Log ChangeOutputs(uint8_t before, uint8_t after) {
    return {W(0x20, {0x01}), R(0x20, {before}), W(0x20, {0x01, after})};
}

// What SetVoltage puts on the bus with the expander outputs at `outputs` (bit 3 set).
Log SetVoltageLog(uint16_t hvp, uint16_t hvm, uint8_t outputs) {
    // The order is the point: all four potentiometers go to 0 before output 3 drops, and the new
    // positions follow only after it is high again. With outputs 0x58 the middle steps go to 0x50
    // and back.
    Log log = Rails(0, 0);
    Append(log, ChangeOutputs(outputs, outputs & ~0x08));
    Append(log, ChangeOutputs(outputs & ~0x08, outputs));
    Append(log, Rails(hvp, hvm));
    return log;
}

// Independent of the driver's scan: the tables rise strictly above position 5.
uint16_t Expected(const Voltrim::CalibrationTable& table, double volts) {
    // upper_bound finds the first entry above the request and the result is the one before it:
    // 45.77 V on HVP stops at 101 and gives 100. Above every entry it gives 1023. Starting at 5
    // skips the HVM dip, so requests must not lie below entry 5.
    return static_cast<uint16_t>(std::upper_bound(table.begin() + 5, table.end(), volts) -
                                 table.begin() - 1);
}

// A driver on the emulated board with a log book. `hv` is declared last and so destroyed first,
// while the bus, board and book it uses still exist. The busCount hook captures `this`, so a bench
// must stay where it was built.
struct VoltrimBench {
    VoltrimBench() {
        board.Attach(master);
        book->busCount = [this] { return master.Count(); };
        hv.reset(GetVoltrim(&master, new fake::FakeLogger(book)));
    }
    fake::FakeI2CMaster master;
    fake::VoltrimBoard board;
    std::shared_ptr<fake::LogBook> book = std::make_shared<fake::LogBook>();
    std::unique_ptr<IHV> hv;
};

}  // namespace

TEST(VoltrimSetVoltage, RailsToZeroSettleLineLowForASecondThenBothRails) {
    VoltrimBench bench;
    // Outputs 4 and 6 start high, so the log also shows that a setting touches only output 3 and
    // leaves the supply switched on.
    bench.board.outputs = 0x58;
    bench.hv->SetVoltage(50);
    const uint16_t hvp = Expected(Voltrim::HVP_TABLE, 50);
    const uint16_t hvm = Expected(Voltrim::HVM_TABLE, 50);
    // Checks the helper's own answer: 50 V lies between the anchors 45.77 V at position 100 and
    // 67.01 V at 256.
    ASSERT_GT(hvp, 100);
    ASSERT_LT(hvp, 256);
    EXPECT_EQ(bench.master.Log(), SetVoltageLog(hvp, hvm, 0x58));
    for (unsigned channel : {0u, 1u}) EXPECT_EQ(bench.board.pots[channel].position, hvp);
    for (unsigned channel : {2u, 3u}) EXPECT_EQ(bench.board.pots[channel].position, hvm);

    ASSERT_EQ(bench.board.outputChanges.size(), 2u);
    EXPECT_EQ(bench.board.outputChanges[0].value, 0x50);
    EXPECT_EQ(bench.board.outputChanges[1].value, 0x58);
    EXPECT_GE(bench.board.outputChanges[1].time - bench.board.outputChanges[0].time,
              std::chrono::seconds(1));
    ASSERT_EQ(bench.book->records.size(), 1u);
    EXPECT_EQ(bench.book->records[0].severity, velor::TRACE);
    EXPECT_EQ(bench.book->records[0].message, "Setting voltage 50");
}

// Two threads at once: the second SetVoltage starts only after the first has ended. The values
// are the two ends of the range: 0 V (below every entry) and 200 V (above every entry).
TEST(VoltrimSetVoltage, CallsAreSerialisedAndTheRangeEndsSelectPositions0And1023) {
    VoltrimBench bench;
    bench.board.outputs = 0x08;
    std::thread low([&] { bench.hv->SetVoltage(0); });
    std::thread high([&] { bench.hv->SetVoltage(200); });
    low.join();
    high.join();
    // Either thread may win, so both complete orders are accepted; a log with the two calls
    // interleaved matches neither.
    Log lowFirst = SetVoltageLog(0, 0, 0x08);
    Append(lowFirst, SetVoltageLog(1023, 1023, 0x08));
    Log highFirst = SetVoltageLog(1023, 1023, 0x08);
    Append(highFirst, SetVoltageLog(0, 0, 0x08));
    const Log log = bench.master.Log();
    const bool isLowFirst = log == lowFirst;
    EXPECT_TRUE(isLowFirst || log == highFirst);
    // The call that ran second decides where the potentiometers end.
    for (const auto& pot : bench.board.pots) EXPECT_EQ(pot.position, isLowFirst ? 1023 : 0);
}

TEST(VoltrimGetVoltage, CeilingOfTheHvpCalibrationValueWithTwoInfoRecords) {
    // Each calibration value is rounded up: 45.77 to 46, 2.62 to 3, 85.44 to 86, and 67.01 to 68,
    // where rounding to nearest would give 67.
    const std::pair<uint16_t, uint8_t> cases[] = {{100, 46}, {0, 3}, {1023, 86}, {256, 68}};
    for (auto [position, volts] : cases) {
        VoltrimBench bench;
        bench.board.pots[1].position = position;
        bench.board.pots[0].position = 999;  // only channel 1 is read
        EXPECT_EQ(bench.hv->GetVoltage(), volts) << position;
        EXPECT_EQ(
            bench.master.Log(),
            (Log{W(0x70, {0x02}), W(0x2F, {0x08, 0x00}),
                 R(0x2F, {static_cast<uint8_t>(position >> 8), static_cast<uint8_t>(position)}),
                 W(0x70, {0x00})}));
        const auto& records = bench.book->records;
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records[0].message,
                  "Voltage measurement not supported, returning calibration value");
        EXPECT_EQ(records[1].message, "Get voltage returned " + std::to_string(volts));
        for (const auto& record : records) {
            EXPECT_EQ(record.severity, velor::INFO);
            EXPECT_EQ(record.attributes.at("DeviceId"), "Voltrim");
        }
    }
}

TEST(VoltrimMeasured, EachRailReportsItsTableEntryWithoutWritingAPotentiometer) {
    VoltrimBench bench;
    bench.board.pots[1].position = 512;
    bench.board.pots[2].position = 3;  // in the HVM dip
    EXPECT_EQ(bench.hv->GetMeasuredHVPVoltage(), 78.23f);
    EXPECT_EQ(bench.hv->GetMeasuredHVMVoltage(), 2.65f);
    // One measurement takes four transactions, so index 4 is the channel selection that opens the
    // second one; 0x04 is the bit for channel 2.
    EXPECT_EQ(bench.master.Log()[4], W(0x70, {0x04}));  // HVM reads channel 2
    for (const auto& pot : bench.board.pots) EXPECT_FALSE(pot.writeAllowed);
    EXPECT_EQ(bench.book->With(velor::INFO).size(), 2u);
}

TEST(VoltrimMeasured, PositionBeyondTheTableIsAnError) {
    VoltrimBench bench;
    // The table has entries 0 to 1023, so 1024 is the first position without one.
    bench.board.pots[1].position = 1024;
    bench.board.pots[2].position = 0xFFFF;
    EXPECT_THROW(bench.hv->GetMeasuredHVPVoltage(), std::out_of_range);
    EXPECT_THROW(bench.hv->GetVoltage(), std::out_of_range);
    try {
        bench.hv->GetMeasuredHVMVoltage();
        ADD_FAILURE() << "nothing thrown";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(
            e.what(),
            "Potentiometer on channel 2 reports position 65535, beyond the calibrated 0 to 1023");
    }
    // The driver must check the position before it logs anything: even GetVoltage, which normally
    // leaves two records, leaves none.
    EXPECT_TRUE(bench.book->records.empty());
}

TEST(VoltrimEnable, SetsThenClearsBits4And6OneAtATime) {
    VoltrimBench bench;
    bench.hv->EnableHV();
    // Each bit gets its own read-modify-write, so the outputs pass through 0x10 on the way to
    // 0x50.
    EXPECT_EQ(bench.master.Log(), [] {
        Log log = ChangeOutputs(0x00, 0x10);
        Append(log, ChangeOutputs(0x10, 0x50));
        return log;
    }());
    bench.master.ClearLog();
    // Starting with the low four outputs high as well shows that they survive: 0x5F goes to 0x4F,
    // then 0x0F.
    bench.board.outputs = 0x5F;
    bench.hv->DisableHV();
    EXPECT_EQ(bench.master.Log(), [] {
        Log log = ChangeOutputs(0x5F, 0x4F);
        Append(log, ChangeOutputs(0x4F, 0x0F));
        return log;
    }());
    ASSERT_EQ(bench.book->records.size(), 2u);
    EXPECT_EQ(bench.book->records[0].message, "Enabling HV");
    EXPECT_EQ(bench.book->records[1].message, "Disabling HV");
    EXPECT_EQ(bench.book->With(velor::TRACE).size(), 2u);
}
