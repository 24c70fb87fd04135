// The HV drivers on the backplane's own I2C bus, reached through the module's bus and the
// backplane FPGA's bridge: module -> backplane driver -> backplane master -> supply driver.

#include <cmath>
#include <thread>

#include "BackplaneWorld.h"
#include "PlenkExceptions.h"
#include "hv/VoltrimCalibration.h"

namespace {

using namespace std::chrono_literals;
using sim::BackplaneVariant;
using sim::HvSupply;
using Clock = std::chrono::steady_clock;

// One way to reach a supply: the simulated backplane's variant and address width, with the factory
// of the driver that fits that variant. The name labels failures.
struct Route {
    const char* name;
    BackplaneVariant variant;
    unsigned addressBytes;
    GetPlenkFunction factory;
};
// Every backplane a supply can sit behind; the full backplane's master has no write-read, which
// the supply drivers do not need.
const Route ROUTES[] = {
    {"light", BackplaneVariant::Light, 4, GetPlenkit},
    {"light, 1-byte addresses", BackplaneVariant::Light, 1, GetPlenkit},
    {"full", BackplaneVariant::Full, 4, GetPlenkor},
    {"full, 1-byte addresses", BackplaneVariant::Full, 1, GetPlenkor},
};

constexpr uint8_t HV_ON_BITS = 0x50;  // expander outputs 4 and 6
constexpr uint8_t RAIL_RESET = 0x08;  // expander output 3, held low while the rails restart

TEST_F(BackplaneWorldTest, AmporaSetsMeasuresAndSwitchesTheSupply) {
    for (const Route& route : ROUTES) {
        SCOPED_TRACE(route.name);
        Backplane({route.variant, route.addressBytes, HvSupply::Ampora}, route.factory);
        // With no ramp time per volt the rails reach their setting at once, so the exact
        // comparisons right after switching on and off hold.
        Board().SetBackplaneTiming({.hvRampPerVolt = {}});
        IHV& supply = Supply(GetAmpora);
        supply.SetVoltage(60);
        // The setting reads back while the supply is still off; only the measured rails depend on
        // EnableHV.
        EXPECT_EQ(supply.GetVoltage(), 60);
        EXPECT_EQ(supply.GetMeasuredHVPVoltage(), 0.0f) << "off: the rails stay at 0 V";
        supply.EnableHV();
        EXPECT_TRUE(Board().AmporaEnabled());
        EXPECT_EQ(supply.GetMeasuredHVPVoltage(), 60.0f);
        EXPECT_EQ(supply.GetMeasuredHVMVoltage(), 60.0f);
        supply.DisableHV();
        EXPECT_FALSE(Board().AmporaEnabled());
        EXPECT_EQ(supply.GetMeasuredHVMVoltage(), 0.0f);
    }
}

// The rails take their time: measured right after switching on they are on their way up.
TEST_F(BackplaneWorldTest, AmporaRailsRampTowardsTheSetting) {
    Backplane({BackplaneVariant::Light, 4, HvSupply::Ampora}, GetPlenkit);
    // At 10 ms per volt the way to 80 V takes 800 ms. That leaves room for an early reading
    // strictly between 0 and 80, and the 2 s limit below is well beyond it.
    Board().SetBackplaneTiming({.hvRampPerVolt = 10ms});
    IHV& supply = Supply(GetAmpora);
    supply.SetVoltage(80);
    supply.EnableHV();
    const float early = supply.GetMeasuredHVPVoltage();
    EXPECT_GT(early, 0.0f);
    EXPECT_LT(early, 80.0f);
    const auto start = Clock::now();
    // Polls until the rail arrives; the assertion inside ends the test instead of looping forever
    // if it doesn't.
    while (supply.GetMeasuredHVPVoltage() < 80.0f) {
        ASSERT_LT(Clock::now() - start, 2s) << "the rail never reached its setting";
    }
    EXPECT_EQ(supply.GetMeasuredHVMVoltage(), 80.0f);
}

TEST_F(BackplaneWorldTest, VoltrimSetsBothRailsFromItsCalibration) {
    for (const Route& route : ROUTES) {
        SCOPED_TRACE(route.name);
        Backplane({route.variant, route.addressBytes, HvSupply::Voltrim}, route.factory);
        IHV& supply = Supply(GetVoltrim);
        const auto start = Clock::now();
        supply.SetVoltage(50);
        // A setting can't return sooner than this, because the driver holds the rail-reset output
        // low for a second on the way.
        EXPECT_GE(Clock::now() - start, 1s);
        // The expected positions come from Lookup itself, so the two assertions after it check the
        // HVP answer against the table: the chosen entry lies under 50 V and the next one over it.
        const uint16_t hvp = Voltrim::Lookup(Voltrim::HVP_TABLE, 50);
        const uint16_t hvm = Voltrim::Lookup(Voltrim::HVM_TABLE, 50);
        ASSERT_LT(Voltrim::HVP_TABLE[hvp], 50.0);
        ASSERT_GT(Voltrim::HVP_TABLE[hvp + 1], 50.0);
        // Channels 0 and 1 set the HVP rail, 2 and 3 the HVM rail, and both potentiometers of a
        // rail get the same position.
        EXPECT_EQ(Board().VoltrimPosition(0), hvp);
        EXPECT_EQ(Board().VoltrimPosition(1), hvp);
        EXPECT_EQ(Board().VoltrimPosition(2), hvm);
        EXPECT_EQ(Board().VoltrimPosition(3), hvm);
        // A potentiometer takes a position only after its writes are enabled, so a count of zero
        // shows the driver enabled each one first.
        for (uint32_t channel = 0; channel < 4; ++channel) {
            EXPECT_EQ(Board().VoltrimRefusedWrites(channel), 0u) << channel;
        }
        EXPECT_EQ(Board().VoltrimMuxControl(), 0) << "every channel deselected at the end";
        // The driver reports whole volts rounded up from the calibration entry, not the requested
        // number; an entry of 45.77 would read 46.
        EXPECT_EQ(supply.GetVoltage(), std::ceil(Voltrim::HVP_TABLE[hvp]));
        EXPECT_FLOAT_EQ(supply.GetMeasuredHVMVoltage(),
                        static_cast<float>(Voltrim::HVM_TABLE[hvm]));
    }
}

// Every setting holds the rail-reset output low for a second while both rails sit at position 0;
// switching on raises outputs 4 and 6 and leaves the others.
TEST_F(BackplaneWorldTest, VoltrimExpanderOutputs) {
    Backplane({BackplaneVariant::Light, 4, HvSupply::Voltrim}, GetPlenkit);
    IHV& supply = Supply(GetVoltrim);
    // Two settings give three changes, not four: the outputs start at 0, so the first setting's
    // lowering of output 3 changes nothing and only its raising counts.
    supply.SetVoltage(30);
    supply.SetVoltage(40);
    const auto changes = Board().VoltrimOutputChanges();
    ASSERT_EQ(changes.size(), 3u) << "raised, then lowered and raised again";
    EXPECT_EQ(changes[1].outputs, 0);
    EXPECT_EQ(changes[2].outputs, RAIL_RESET);
    EXPECT_GE(changes[2].time - changes[1].time, 1s);
    supply.EnableHV();
    // 0x08 | 0x50 = 0x58: switching on must keep the rail-reset output high, or the rails would be
    // held in reset.
    EXPECT_EQ(Board().VoltrimOutputs(), RAIL_RESET | HV_ON_BITS);
    supply.DisableHV();
    EXPECT_EQ(Board().VoltrimOutputs(), RAIL_RESET);
}

// The multiplexer joins the channels it connects: a write reaches every potentiometer behind them,
// a read is the wired AND of their answers, and with none connected nothing answers.
TEST_F(BackplaneWorldTest, MultiplexerJoinsTheConnectedChannels) {
    Backplane({BackplaneVariant::Light, 4, HvSupply::Voltrim}, GetPlenkit);
    // Talks to the supply board directly through the backplane's master, without the supply
    // driver, to reach multiplexer states the driver doesn't use.
    II2CMaster& bus = *plenk->GetI2CMaster();
    auto write = [&](uint8_t address, std::vector<uint8_t> bytes) {
        bus.Write(address, bytes.data(), bytes.size());
    };
    // Asks for the position, then reads it as two bytes, high byte first. It reads whichever
    // channels the caller has connected.
    auto position = [&] {
        write(0x2F, {0x08, 0x00});
        uint8_t answer[2] = {};
        bus.Read(0x2F, answer, 2);
        return answer[0] << 8 | answer[1];
    };
    // The multiplexer byte is a mask with one bit per channel: 0x03 connects channels 0 and 1.
    write(0x70, {0x03});
    // Enables position writes on both connected potentiometers; without it the next write would be
    // refused.
    write(0x2F, {0x1C, 0x02});
    // A position write carries 0x04 plus the top two bits, then the low byte: 0x155 goes out as
    // 0x05, 0x55.
    write(0x2F, {0x05, 0x55});
    EXPECT_EQ(Board().VoltrimPosition(0), 0x155);
    EXPECT_EQ(Board().VoltrimPosition(1), 0x155);
    EXPECT_EQ(Board().VoltrimPosition(2), 512) << "not connected: still at mid-scale";
    // With only channel 0 connected, the next write moves it to 0x2F0 and leaves channel 1 at
    // 0x155, so the two answers differ when joined again.
    write(0x70, {0x01});
    write(0x2F, {0x06, 0xF0});
    write(0x70, {0x03});
    // A low bit from either potentiometer wins on the shared line: 0x2F0 & 0x155 = 0x050.
    EXPECT_EQ(position(), 0x2F0 & 0x155);
    write(0x70, {0x00});
    EXPECT_EQ(Failure([&] {
                  write(0x2F, {0x1C, 0x00});
              }),
              "[Plenkit] NACK after address phase - slave device not present or not responding");
    // Tells a NACK from an address nobody holds apart from one the simulated board was told to
    // inject.
    EXPECT_FALSE(Board().FaultFired(sim::BoardFault::BackplaneI2cAddressNacks))
        << "an empty address is no fault";
}

TEST_F(BackplaneWorldTest, UnansweringSupplyIsTheBackplaneMastersNack) {
    const struct {
        GetPlenkFunction factory;
        BackplaneVariant variant;
        GetHVFunction supply;
        HvSupply kind;
    } cases[] = {
        {GetPlenkit, BackplaneVariant::Light, GetAmpora, HvSupply::Ampora},
        {GetPlenkor, BackplaneVariant::Full, GetVoltrim, HvSupply::Voltrim},
    };
    for (const auto& c : cases) {
        Backplane({c.variant, 4, c.kind}, c.factory);
        Board().SetHvSupplyNacks();
        IHV& supply = Supply(c.supply);
        // Both cases expect the "[Plenkit]" prefix, also behind the Plenkor driver. Building the
        // supply stays outside Failure, so an exception there fails the test.
        EXPECT_EQ(Failure([&] { supply.EnableHV(); }),
                  "[Plenkit] NACK after address phase - slave device not present or not "
                  "responding");
        EXPECT_TRUE(Board().FaultFired(sim::BoardFault::BackplaneI2cAddressNacks));
    }
}

TEST_F(BackplaneWorldTest, StuckBackplaneCoreTimesOut) {
    Backplane({BackplaneVariant::Light, 4, HvSupply::Ampora}, GetPlenkit);
    Board().SetBackplaneI2cBusyStuck();
    IHV& supply = Supply(GetAmpora);
    const auto start = Clock::now();
    EXPECT_EQ(Failure<plenkit::I2CException>([&] { supply.SetVoltage(10); }),
              "[Plenkit] Write timeout");
    // The lower bound shows that the driver waited for the busy core before giving up.
    EXPECT_GT(Clock::now() - start, 250ms);
    EXPECT_TRUE(Board().FaultFired(sim::BoardFault::BackplaneI2cBusyStuck));
    Board().SetBackplaneI2cBusyStuck(false);
    // The same supply object must work once the core is free again, so a timeout may not leave a
    // lock held or the bus unusable.
    supply.SetVoltage(10);
    EXPECT_EQ(Board().AmporaSetting(), 10);
}

}  // namespace
