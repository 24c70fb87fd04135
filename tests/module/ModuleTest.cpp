/*
 * Checks how a module is built on the simulated PCI bus, then its board-level queries. The
 * construction tests do without the fixture, since they must first set up the bus themselves:
 * stale register values, a driver version or the number of boards. The bus is one instance for the
 * whole process, so each test configures it anew, directly or through the fixture's SetUp. A
 * failed construction is judged by its message and by the devices the bus still counts as open.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <tuple>
#include <vector>

#include "II2CMaster.h"
#include "ModuleFixture.h"
#include "OstrelExceptions.h"

namespace {

constexpr uint32_t BAR4 = 4;

// One access of the log, a read or a write despite the name: the flag tells which, and it takes
// part in the comparison.
struct Write {
    uint64_t offset;
    bool write;
    uint32_t value;
    bool operator==(const Write&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Write& w) {
    return out << (w.write ? "W " : "R ") << std::hex << w.offset << " = " << w.value;
}

std::string MessageOf(unsigned index, const std::shared_ptr<velor::Logger>& logger) {
    try {
        delete GetOstrel(index, logger);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no exception";
}

}  // namespace

TEST(ModuleConstructionTest, RegisterEffectsInOrder) {
    auto& bus = sim::Bus::Instance();
    bus.Configure(1);
    auto& board = bus.GetBoard(0);
    // Stale core settings from before: the configuration must clear and keep the right bits.
    board.Poke(BAR4, 0x20C8, 0x3D);
    board.Poke(BAR4, 0x20E0, 0xABCD1234);
    bus.ClearAccesses();
    std::unique_ptr<IOstrel> module(GetOstrel(0, std::make_shared<RecordingLogger>()));

    std::vector<Write> seen;
    for (const auto& a : bus.Accesses()) {
        ASSERT_EQ(a.bar, BAR4);
        ASSERT_EQ(a.width, 4);
        seen.push_back({a.offset, a.write, a.value});
    }
    // Each field of 0x20C8 is changed by a read and a write of its own: from 0x3D bit 0 is cleared
    // (0x3C), then bits 2 and 3 (0x30), then 4 and 5 (0x00); bit 1 is set (0x02) and, after the
    // timing, bit 0 (0x03). The upper half of 0x20E0 keeps 0xABCD while the lower takes 126, or
    // 0x7E.
    const std::vector<Write> expected = {
        {0x2070, true, 0x1},         {0x2074, true, 0x1},         // reset pulse, bit 0
        {0x20C8, false, 0x3D},       {0x20C8, true, 0x3C},        // I2C core off
        {0x20C8, false, 0x3C},       {0x20C8, true, 0x30},        // command FIFO threshold 0
        {0x20C8, false, 0x30},       {0x20C8, true, 0x00},        // receive FIFO threshold 0
        {0x20C8, false, 0x00},       {0x20C8, true, 0x02},        // fast mode
        {0x20E0, false, 0xABCD1234}, {0x20E0, true, 0xABCD007E},  // SCL low 126
        {0x20E4, false, 0x1},        {0x20E4, true, 186},         // SCL high
        {0x20E8, false, 0x1},        {0x20E8, true, 63},          // SDA hold
        {0x20C8, false, 0x02},       {0x20C8, true, 0x03},        // core on
        {0x2108, true, 0xFFFFFFFF},  // watchdog period: 60 s saturated to the register
    };
    EXPECT_EQ(seen, expected);
}

TEST(ModuleConstructionTest, WrongDriverVersionLeavesNothingOpen) {
    auto& bus = sim::Bus::Instance();
    bus.Configure(1);
    bus.SetDriverVersion(1460);
    EXPECT_EQ(MessageOf(0, std::make_shared<RecordingLogger>()),
              "Invalid ostrel driver version, expected: '1450', actual: '1460'.");
    EXPECT_EQ(bus.OpenDevices(), 0u);
    EXPECT_FALSE(bus.DriverOpen());
}

TEST(ModuleConstructionTest, MissingBoardThenValidBoard) {
    auto& bus = sim::Bus::Instance();
    bus.Configure(1);
    auto logger = std::make_shared<RecordingLogger>();
    EXPECT_EQ(MessageOf(1, logger),
              "PCIDeviceException: No matching device was found for search criteria (Vendor ID "
              "0x1172, Device ID 0xe005, Idx 0x1)");
    EXPECT_EQ(bus.OpenDevices(), 0u);
    std::unique_ptr<IOstrel> module(GetOstrel(0));
    EXPECT_EQ(bus.OpenDevices(), 1u);
}

TEST(ModuleConstructionTest, DeviceIdOfOwnAndSharedLoggers) {
    auto& bus = sim::Bus::Instance();
    bus.Configure(2);
    auto shared = std::make_shared<RecordingLogger>();
    std::unique_ptr<IOstrel> first(GetOstrel(1, shared));
    std::unique_ptr<IOstrel> second(GetOstrel(0, shared));
    // Both modules use the shared logger, yet DeviceId stays that of the first, board 1: the
    // second does not replace it.
    EXPECT_EQ(shared->Attribute("DeviceId"), "PCIDevice: 0x1172, 0xe005, 0x1");

    auto own = std::make_shared<RecordingLogger>();
    std::unique_ptr<IOstrel> third;
    second.reset();
    third.reset(GetOstrel(0, own));
    EXPECT_EQ(own->Attribute("DeviceId"), "PCIDevice: 0x1172, 0xe005, 0x0");
}

TEST(ModuleConstructionTest, DefaultLoggerWritesToTheSinks) {
    sim::Bus::Instance().Configure(1);
    auto text = std::make_shared<std::ostringstream>();
    std::shared_ptr<std::ostream> stream = text;
    velor::LogSettings::getInstance().addTextSink(stream, velor::TRACE);
    std::unique_ptr<IOstrel> module(GetOstrel(0));
    module->GetID();
    // The text is searched for rather than matched as a whole, as the constructor writes to the
    // same sink.
    EXPECT_NE(text->str().find("][PCIDevice: 0x1172, 0xe005, 0x0] TRACE: Calling: 'GetID'\n"),
              std::string::npos)
        << text->str();
}

TEST_F(ModuleTest, SlotIdIsTheInvertedStatusField) {
    auto& board = bus.GetBoard(0);
    // Only bits 18..16 of the status word count, not the other inputs beside them.
    for (bool locked : {false, true}) {
        board.SetCorePllLocked(locked);
        for (uint32_t slot = 0; slot < 8; ++slot) {
            board.SetSlotId(slot);
            EXPECT_EQ(module->GetID(), slot);
        }
    }
    EXPECT_EQ(logger->Messages(velor::TRACE).back(), "Calling: 'GetID'");
}

TEST_F(ModuleTest, FpgaTemperatureFromTheSensorCode) {
    // The result is code * 693 / 1024 - 265: 0x1A6 is 422, so 285.591796875 - 265 = 20.591796875.
    // Such fractions are exact in a float, so equality can be tested. The last row sets bits above
    // the ten of the code, which must not count.
    const std::vector<std::tuple<uint32_t, float>> cases = {{0x000, -265.0f},
                                                            {0x1A6, 20.591796875f},
                                                            {0x3FF, 427.3232421875f},
                                                            {0xFC00 | 0x1A6, 20.591796875f}};
    for (const auto& [raw, celsius] : cases) {
        bus.GetBoard(0).SetTemperatureRaw(raw);
        EXPECT_EQ(module->GetFpgaTemperature(), celsius) << std::hex << raw;
    }
}

TEST_F(ModuleTest, BoardLevelQueries) {
    EXPECT_EQ(module->GetTxFrequencyRange(), 2);
    bus.GetBoard(0).SetSystemId(0x83EC178C);
    EXPECT_EQ(module->GetFirmwareVersion(), 0x83EC178Cu);
    // Building the module in SetUp leaves the one trace; the two queries above add none.
    EXPECT_TRUE(logger->Messages(velor::TRACE).size() == 1);  // only ResetCallbacks traced
}

TEST_F(ModuleTest, ModuleIsTheBoardsI2CMaster) {
    // Whoever holds an IOstrel reaches the I2C master by this cast. Both pointers belong to one
    // object, so the master lives only as long as the module.
    auto* master = dynamic_cast<II2CMaster*>(module.get());
    ASSERT_NE(master, nullptr);
    EXPECT_EQ(dynamic_cast<IOstrel*>(master), module.get());
}
