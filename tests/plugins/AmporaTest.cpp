// The controller-based HV supply driver over the emulated controller.

#include <gtest/gtest.h>

#include "FakeI2CMaster.h"
#include "FakeLogger.h"
#include "FakeSupplyBoards.h"
#include "IHV.h"

using fake::R;
using fake::Transaction;
using fake::W;

namespace {

// Puts the driver, the emulated controller at 0x37 and the log book on one bus. busCount lets a
// record carry the number of transactions made before it, which is how the tests tell whether a
// message was logged before or after the traffic. The callback captures this, so a bench must stay
// where it was built.
struct AmporaBench {
    AmporaBench() {
        master.Attach(0x37, &controller);
        book->busCount = [this] { return master.Count(); };
        hv.reset(GetAmpora(&master, new fake::FakeLogger(book)));
    }
    // EXPECT_EQ does not stop the test, so at() is what turns an empty book into an exception
    // instead of an invalid reference.
    const fake::LogBook::Record& Only() {
        EXPECT_EQ(book->records.size(), 1u);
        return book->records.at(0);
    }
    fake::FakeI2CMaster master;
    fake::AmporaController controller;
    std::shared_ptr<fake::LogBook> book = std::make_shared<fake::LogBook>();
    // Declared last and so destroyed first, while the master it was given still exists.
    std::unique_ptr<IHV> hv;
};

}  // namespace

TEST(AmporaMeasure, HvpCountIn10mVStepsLoggedAfterTheReads) {
    AmporaBench bench;
    bench.controller.answers = {{0x01, 0x21}, {0x02, 0x66}};
    // Command 1 gives the high byte and command 2 the low one: 0x2166 is 8550 steps of 10 mV, or
    // 85.5 V.
    EXPECT_EQ(bench.hv->GetMeasuredHVPVoltage(), 85.5f);
    EXPECT_EQ(bench.master.Log(),
              (std::vector{W(0x37, {0x01}), R(0x37, {0x21}), W(0x37, {0x02}), R(0x37, {0x66})}));
    const auto& record = bench.Only();
    EXPECT_EQ(record.severity, velor::TRACE);
    EXPECT_EQ(record.message, "Get measured HVP voltage returned 8550");
    EXPECT_EQ(record.busTransactions, 4u);
    EXPECT_EQ(record.attributes.at("DeviceId"), "Ampora");
}

TEST(AmporaMeasure, HvmUsesCommands3And4AndTheSameLogText) {
    AmporaBench bench;
    bench.controller.answers = {{0x03, 0x01}, {0x04, 0x02}};
    // 0x0102 is 258 steps, or 2.58 V.
    EXPECT_EQ(bench.hv->GetMeasuredHVMVoltage(), 2.58f);
    EXPECT_EQ(bench.master.Log(),
              (std::vector{W(0x37, {0x03}), R(0x37, {0x01}), W(0x37, {0x04}), R(0x37, {0x02})}));
    EXPECT_EQ(bench.Only().message, "Get measured HVP voltage returned 258");
}

TEST(AmporaVoltage, SetLogsFirstThenWritesTheByteUnchecked) {
    AmporaBench bench;
    // A start value other than 0 makes the write of 0 visible.
    bench.controller.setting = 77;
    bench.hv->SetVoltage(0);
    EXPECT_EQ(bench.master.Log(), (std::vector{W(0x37, {0x92, 0x00})}));
    EXPECT_EQ(bench.controller.setting, 0);
    const auto& record = bench.Only();
    EXPECT_EQ(record.message, "Setting voltage 0");
    EXPECT_EQ(record.severity, velor::TRACE);
    // No transaction had been made when the record was taken, so the message precedes the write.
    EXPECT_EQ(record.busTransactions, 0u);
}

TEST(AmporaVoltage, GetReturnsTheControllersByteUnchanged) {
    AmporaBench bench;
    bench.controller.setting = 87;
    EXPECT_EQ(bench.hv->GetVoltage(), 87);
    EXPECT_EQ(bench.master.Log(), (std::vector{W(0x37, {0x12}), R(0x37, {87})}));
    const auto& record = bench.Only();
    EXPECT_EQ(record.message, "Get voltage returned 87");
    EXPECT_EQ(record.severity, velor::TRACE);
    // Both the command and its read come before the record, since the message needs the value.
    EXPECT_EQ(record.busTransactions, 2u);
}

TEST(AmporaEnable, OneCommandEachAfterItsRecord) {
    AmporaBench bench;
    bench.hv->EnableHV();
    EXPECT_TRUE(bench.controller.hvOn);
    bench.hv->DisableHV();
    EXPECT_FALSE(bench.controller.hvOn);
    EXPECT_EQ(bench.master.Log(), (std::vector{W(0x37, {0xC0}), W(0x37, {0xC1})}));
    ASSERT_EQ(bench.book->records.size(), 2u);
    EXPECT_EQ(bench.book->records[0].message, "Enabling HV");
    EXPECT_EQ(bench.book->records[0].busTransactions, 0u);
    EXPECT_EQ(bench.book->records[1].message, "Disabling HV");
    // The one transaction counted here is the enable command; the disable command follows its own
    // record.
    EXPECT_EQ(bench.book->records[1].busTransactions, 1u);
}
