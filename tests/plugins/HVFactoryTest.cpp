// What both HV factories share: logger ownership, no bus traffic, errors passing through.

#include <gtest/gtest.h>

#include <stdexcept>

#include "FakeI2CMaster.h"
#include "FakeLogger.h"
#include "IHV.h"

namespace {

// One row per driver library, so that every test below runs against each factory.
struct Factory {
    const char* name;
    GetHVFunction get;
    const char* deviceId;
};

// GoogleTest finds this by argument lookup and prints the name instead of the raw bytes of the
// struct.
void PrintTo(const Factory& factory, std::ostream* out) {
    *out << factory.name;
}

class HVFactory : public ::testing::TestWithParam<Factory> {};

INSTANTIATE_TEST_SUITE_P(Libraries, HVFactory,
                         ::testing::Values(Factory{"Voltrim", GetVoltrim, "Voltrim"},
                                           Factory{"Ampora", GetAmpora, "Ampora"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

TEST_P(HVFactory, DriverTagsAndOwnsItsLoggerAndLeavesTheBusAlone) {
    fake::FakeI2CMaster master;
    // The book is shared with the logger, so it can still be read after the driver has deleted the
    // logger.
    auto book = std::make_shared<fake::LogBook>();
    IHV* hv = GetParam().get(&master, new fake::FakeLogger(book));
    ASSERT_NE(hv, nullptr);
    EXPECT_EQ(book->attributes,
              (std::map<std::string, std::string>{{"DeviceId", GetParam().deviceId}}));
    // Creating a driver must not touch the bus. Attempts on an absent device are logged too, so a
    // count of 0 rules out failed ones as well.
    EXPECT_EQ(master.Count(), 0u);
    EXPECT_FALSE(book->destroyed);
    delete hv;
    EXPECT_TRUE(book->destroyed);
}

TEST_P(HVFactory, MissingArgumentsAreRejectedAndTheLoggerIsStillDeleted) {
    auto book = std::make_shared<fake::LogBook>();
    // The factory owns the logger from the moment of the call, so it has to delete it even when it
    // throws and no driver exists to do so.
    EXPECT_THROW(GetParam().get(nullptr, new fake::FakeLogger(book)), std::invalid_argument);
    EXPECT_TRUE(book->destroyed);
    fake::FakeI2CMaster master;
    EXPECT_THROW(GetParam().get(&master, nullptr), std::invalid_argument);
}

TEST_P(HVFactory, BusErrorsPassThrough) {
    fake::FakeI2CMaster empty;  // no supply board answers
    std::unique_ptr<IHV> hv(
        GetParam().get(&empty, new fake::FakeLogger(std::make_shared<fake::LogBook>())));
    // Expecting the fake's own exception type shows that the driver neither swallows the error nor
    // wraps it in another.
    EXPECT_THROW(hv->EnableHV(), fake::BusError);
    EXPECT_THROW(hv->GetVoltage(), fake::BusError);
    EXPECT_THROW(hv->SetVoltage(10), fake::BusError);  // fails at its first write, before any wait
}
