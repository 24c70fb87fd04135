// The backplane drivers over the module's real I2C master on the simulated board: the probe picks
// the variant the backplane's firmware decodes, the version and control outputs arrive, and the
// bytes on the module's bus are the Avalon-over-I2C frames.

#include <functional>

#include "BackplaneWorld.h"
#include "OstrelExceptions.h"
#include "PlenkExceptions.h"

namespace {

using sim::BackplaneVariant;
using sim::HvSupply;
using Kind = sim::I2cEvent::Kind;

// The tests use this text to tell a driver without flash access from one that fails for another
// reason.
constexpr const char* NOT_SUPPORTED = "Function not supported on this firmware version";

TEST_F(BackplaneWorldTest, ProbePicksTheAddressWidthTheFirmwareDecodes) {
    const struct {
        const char* name;
        BackplaneVariant variant;
        unsigned addressBytes;
        GetPlenkFunction factory;
        // The 4-byte rows need a version their library accepts. The 1-byte rows can use small
        // values such as 0x1A, because the 8-bit driver's version is not checked.
        uint32_t version;
        bool flash;  // the driver can reach the flash
    } cases[] = {
        {"light, 4-byte addresses", BackplaneVariant::Light, 4, GetPlenkit, 0x79491436, true},
        {"light, 1-byte addresses", BackplaneVariant::Light, 1, GetPlenkit, 0x1A, false},
        {"full, 4-byte addresses", BackplaneVariant::Full, 4, GetPlenkor, 0xFFE07334, true},
        {"full, 1-byte addresses", BackplaneVariant::Full, 1, GetPlenkor, 0x1B, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        IPlenk& plenk = Backplane({c.variant, c.addressBytes, HvSupply::None}, c.factory);
        EXPECT_EQ(plenk.GetFirmwareVersion(), c.version);
        // The image does not exist, so the update fails for every row and nothing is flashed. Only
        // the message matters: a driver that reaches the flash must fail with something other than
        // NOT_SUPPORTED.
        const std::string update = Failure([&] { plenk.UpdateFirmware("/nonexistent/image"); });
        EXPECT_EQ(update == NOT_SUPPORTED, !c.flash) << update;
    }
}

TEST_F(BackplaneWorldTest, ProbeRejectsFirmwareItDoesNotKnow) {
    Board().SetBackplane({BackplaneVariant::Light, 4, HvSupply::None});
    Board().SetBackplaneFirmwareVersion(0x12345678);
    // The delete only matters if the factory unexpectedly succeeds; the object is then released
    // instead of leaked.
    EXPECT_EQ(Failure<velor::InvalidVersionException>([&] { delete GetPlenkit(master); }),
              "Incompatible version for Plenkit firmware. Required is one of: 79491436 dabd86ba "
              "243a5479, actual: 12345678");
    Board().SetBackplane({BackplaneVariant::Full, 4, HvSupply::None});
    // One above the accepted 0xFFE07334, so a match on only part of the number would be noticed.
    // This library also throws its own exception type and names a single required version.
    Board().SetBackplaneFirmwareVersion(0xFFE07335);
    EXPECT_EQ(Failure<plenk::PlenkException>([&] { delete GetPlenkor(master); }),
              "Incompatible firmware version for Plenk module. Required: ffe07334, Actual: "
              "ffe07335");
}

TEST_F(BackplaneWorldTest, MissingBackplaneIsTheModuleMastersNack) {
    Board().RemoveBackplane();
    for (GetPlenkFunction factory : {GetPlenkit, GetPlenkor}) {
        // The exception type and the [OSTREL] prefix belong to the module's master, so the error
        // must come through both factories unchanged.
        EXPECT_EQ(Failure<kaldo::I2CException>([&] { delete factory(master); }),
                  "[OSTREL] NACK after address phase - slave device not present or not "
                  "responding");
    }
}

TEST_F(BackplaneWorldTest, ControlBlockOutputsFollowTheLightBackplanesWrites) {
    for (unsigned addressBytes : {4u, 1u}) {
        SCOPED_TRACE(addressBytes);
        IPlenk& plenk =
            Backplane({BackplaneVariant::Light, addressBytes, HvSupply::None}, GetPlenkit);
        // The order of the steps carries the test. B1 runs while output 1 is set, so 0x3 proves
        // that it keeps the other bit; A1 and A2 then start from outputs they have to clear, which
        // proves that they replace the whole value.
        const struct {
            void (IPlenk::*write)();
            uint32_t outputs;
        } steps[] = {
            {&IPlenk::WriteControlB2, 0x2},  // sets output 1
            {&IPlenk::WriteControlB1, 0x3},  // sets output 0, keeps 1
            {&IPlenk::WriteControlA1, 0x1},  // output 0 alone
            {&IPlenk::WriteControlA2, 0x2},  // output 1 alone
        };
        for (const auto& step : steps) {
            (plenk.*step.write)();
            EXPECT_EQ(Board().BackplaneOutputs(), step.outputs);
        }
    }
}

// A version read is one write-read on the module's bus: the address, a repeated START and the
// four bytes of the word, least significant first.
TEST_F(BackplaneWorldTest, AvalonAccessesAreSingleTransactionsOnTheModuleBus) {
    IPlenk& wide = Backplane({BackplaneVariant::Light, 4, HvSupply::None}, GetPlenkit);
    // This drops the traffic of the probe and the core set-up, leaving only the access under test.
    Board().ClearI2cEvents();
    wide.GetFirmwareVersion();
    // The address 0x00000040 goes out most significant byte first, unlike the data: 36 14 49 79 is
    // the word 0x79491436. No Stop stands before StartRead, so the bus is not released in between.
    const std::vector<sim::I2cEvent> read = {
        {Kind::StartWrite},  {Kind::Write, 0x00}, {Kind::Write, 0x00}, {Kind::Write, 0x00},
        {Kind::Write, 0x40}, {Kind::StartRead},   {Kind::Read, 0x36},  {Kind::Read, 0x14},
        {Kind::Read, 0x49},  {Kind::Read, 0x79},  {Kind::Stop}};
    EXPECT_EQ(Board().I2cEvents(sim::BACKPLANE_ADDRESS), read);

    IPlenk& narrow = Backplane({BackplaneVariant::Light, 1, HvSupply::None}, GetPlenkit);
    Board().ClearI2cEvents();
    narrow.WriteControlA2();
    // With 1-byte addresses a single 0x80 precedes the word 0x00000002. There is no read in the
    // list: A2 writes its value without fetching the old one.
    const std::vector<sim::I2cEvent> write = {
        {Kind::StartWrite},  {Kind::Write, 0x80}, {Kind::Write, 0x02}, {Kind::Write, 0x00},
        {Kind::Write, 0x00}, {Kind::Write, 0x00}, {Kind::Stop}};
    EXPECT_EQ(Board().I2cEvents(sim::BACKPLANE_ADDRESS), write);
}

}  // namespace
