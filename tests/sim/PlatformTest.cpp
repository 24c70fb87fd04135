// The platform calls on the simulated bus: scan, device information, open and close, version,
// status texts and injected failures.

#include <unistd.h>

#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>

#include "SimTestSupport.h"
#include "module/PowerdownWatchdogRegisters.h"

namespace {

using namespace platform;
using sim::Call;
namespace map = kaldo::board;

class SimPlatform : public simtest::OpenBoardTest {
protected:
    // Three boards let the tests tell a board's index from its slot and open a second one beside
    // board 0, which the fixture has already opened.
    size_t Boards() const override { return 3; }
};

TEST_F(SimPlatform, ScanFindsTheBoardsInIndexOrderWithTheirResources) {
    ScanResult scan{};
    ASSERT_EQ(PciScanDevices(map::VENDOR_ID, map::DEVICE_ID, &scan), STATUS_SUCCESS);
    ASSERT_EQ(scan.count, 3u);
    // Each board's register window must lie above the previous board's, so the physical addresses
    // have to rise strictly from zero.
    uint64_t lastBar4 = 0;
    for (uint32_t i = 0; i < scan.count; ++i) {
        SCOPED_TRACE(i);
        DeviceInfo info{};
        // The slot is the one input; the call fills in the resource items.
        info.slot = scan.slots[i];
        ASSERT_EQ(PciGetDeviceInfo(&info), STATUS_SUCCESS);
        ASSERT_EQ(info.itemCount, 3u);
        EXPECT_EQ(info.items[0].kind, ItemKind::Memory);
        EXPECT_EQ(info.items[0].bar, map::DMA_BAR);
        EXPECT_EQ(info.items[0].length, 0x10000u);
        EXPECT_EQ(info.items[1].kind, ItemKind::Memory);
        EXPECT_EQ(info.items[1].bar, map::BAR);
        EXPECT_EQ(info.items[1].length, 0x4000000u);
        EXPECT_EQ(info.items[2].kind, ItemKind::Interrupt);
        EXPECT_EQ(info.items[1].userAddress, 0u) << "mapped only by opening";
        EXPECT_GT(info.items[1].physical, lastBar4);
        lastBar4 = info.items[1].physical;
        // Index order: the i-th slot found is board i.
        if (i == 0) continue;  // open already
        // Opening by the scanned slot and then asking Board(i) ties the scan order to the board
        // index.
        DeviceHandle opened = nullptr;
        ASSERT_EQ(PciDeviceOpen(&opened, &info, nullptr), STATUS_SUCCESS);
        EXPECT_TRUE(Board(i).IsOpen());
        EXPECT_EQ(PciDeviceClose(opened), STATUS_SUCCESS);
    }
    ScanResult none{};
    // A leftover count of 99 shows that a scan without a match writes zero instead of leaving the
    // result untouched.
    none.count = 99;
    ASSERT_EQ(PciScanDevices(map::VENDOR_ID, 0x1234, &none), STATUS_SUCCESS);
    EXPECT_EQ(none.count, 0u);
}

TEST_F(SimPlatform, OpensEachBoardOnceAndKeepsItsStateAcrossClose) {
    DeviceInfo info{};
    DeviceHandle second = Open(1, &info);
    ASSERT_NE(second, nullptr);
    auto* bar4of1 = reinterpret_cast<uint8_t*>(info.items[1].userAddress);
    EXPECT_NE(bar4of1, bar4);
    EXPECT_EQ(bus.OpenDevices(), 2u);

    // The handle starts as a non-null value, so the null check after the refused open proves that
    // the call itself cleared it.
    DeviceHandle again = reinterpret_cast<DeviceHandle>(1);
    EXPECT_EQ(PciDeviceOpen(&again, &info, nullptr), STATUS_RESOURCE_BUSY);
    EXPECT_EQ(again, nullptr);

    *reinterpret_cast<volatile uint32_t*>(bar4of1 + map::SEQUENCER) = 0xCAFE;
    *reinterpret_cast<volatile uint32_t*>(bar4of1 + map::POWERDOWN_WATCHDOG +
                                          kaldo::watchdog::PERIOD) = 77;
    // Both writes above went through the mapping of board 1, one to plain register storage and one
    // to the watchdog core. The checks after reopening cover both kinds of state.
    ASSERT_EQ(PciDeviceClose(second), STATUS_SUCCESS);
    EXPECT_EQ(PciDeviceClose(second), STATUS_INVALID_PARAMETER) << "closed handle";
    EXPECT_FALSE(Board(1).IsOpen());

    DeviceInfo reopened{};
    ASSERT_NE(Open(1, &reopened), nullptr);
    EXPECT_EQ(reopened.items[1].userAddress, info.items[1].userAddress) << "mapped once per board";
    // The pointer from the first opening is used again on purpose. That works because reopening
    // gives the same user address, which the check above has just established.
    EXPECT_EQ(*reinterpret_cast<volatile uint32_t*>(bar4of1 + map::SEQUENCER), 0xCAFEu);
    EXPECT_EQ(Board(1).WatchdogPeriod(), 77u);
}

TEST_F(SimPlatform, UnknownSlotsAndBadArgumentsAreRefused) {
    DeviceInfo info{};
    // No board sits in slot 99, so both the query and the open must report that nothing was found,
    // as opposed to the invalid parameter given for null pointers.
    info.slot = {99, 0, 0};
    EXPECT_EQ(PciGetDeviceInfo(&info), STATUS_NOT_FOUND);
    DeviceHandle opened = nullptr;
    EXPECT_EQ(PciDeviceOpen(&opened, &info, nullptr), STATUS_NOT_FOUND);
    EXPECT_EQ(PciScanDevices(map::VENDOR_ID, map::DEVICE_ID, nullptr), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(PciGetDeviceInfo(nullptr), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(PciDeviceClose(nullptr), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(DriverOpen(0x100), STATUS_INVALID_PARAMETER);
}

TEST_F(SimPlatform, CallsNeedTheDriverOpen) {
    ScanResult scan{};
    // Closing the driver succeeds here although board 0 is still open; afterwards a scan and a
    // second close both report a device error.
    ASSERT_EQ(DriverClose(), STATUS_SUCCESS);
    EXPECT_FALSE(bus.DriverOpen());
    EXPECT_EQ(PciScanDevices(map::VENDOR_ID, map::DEVICE_ID, &scan), STATUS_DEVICE_ERROR);
    EXPECT_EQ(DriverClose(), STATUS_DEVICE_ERROR);
    // The driver is opened again so that the calls below, which need it, can work.
    ASSERT_EQ(DriverOpen(DRIVER_OPEN_USER), STATUS_SUCCESS);
    EXPECT_EQ(DriverOpen(DRIVER_OPEN_USER), STATUS_SUCCESS) << "opening again is harmless";
    EXPECT_EQ(PciScanDevices(map::VENDOR_ID, map::DEVICE_ID, &scan), STATUS_SUCCESS);
    EXPECT_EQ(SetDebugOptions(0x21, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(bus.DebugOptions(), 0x21u);
}

TEST_F(SimPlatform, VersionGivesTextAndNumber) {
    char text[128];
    uint32_t version = 0;
    ASSERT_EQ(Version(text, sizeof text, &version), STATUS_SUCCESS);
    EXPECT_STREQ(text, "Simulated PCI bus 1450");
    EXPECT_EQ(version, 1450u);
    bus.SetDriverVersion(1460);
    ASSERT_EQ(Version(text, sizeof text, &version), STATUS_SUCCESS);
    EXPECT_STREQ(text, "Simulated PCI bus 1460");
    EXPECT_EQ(version, 1460u);
    // Eight bytes hold seven characters and the terminator, so the text is cut to "Simulat" and
    // the call reports the shortage as an error.
    EXPECT_EQ(Version(text, 8, &version), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(std::strlen(text), 7u) << "cut, still terminated";
    EXPECT_EQ(Version(nullptr, 8, &version), STATUS_INVALID_PARAMETER);
}

TEST(SimStatusText, NamesEveryStatus) {
    // The last entry is no defined status and checks the fallback text.
    const std::pair<Status, const char*> texts[] = {
        {STATUS_SUCCESS, "Success"},
        {STATUS_INVALID_PARAMETER, "Invalid parameter"},
        {STATUS_NOT_FOUND, "Not found"},
        {STATUS_RESOURCE_BUSY, "Resource busy"},
        {STATUS_INSUFFICIENT_RESOURCES, "Insufficient resources"},
        {STATUS_NOT_SUPPORTED, "Not supported"},
        {STATUS_DEVICE_ERROR, "Device error"},
        {0x12345678, "Unknown status"},
    };
    for (const auto& [status, text] : texts) EXPECT_STREQ(StatusToText(status), text);
}

TEST_F(SimPlatform, ConfigureNeedsEveryDeviceClosedAndRestoresTheDefaults) {
    // Board 0 is still open, so the bus refuses and keeps its three boards. Once the handle is
    // closed the same kind of call goes through.
    EXPECT_THROW(bus.Configure(2), std::logic_error);
    EXPECT_EQ(bus.BoardCount(), 3u);
    ASSERT_EQ(PciDeviceClose(handle), STATUS_SUCCESS);

    // Three things are changed first: the driver version, an armed fault and a board register. The
    // new configuration has to undo each of them, and the successful Version call below shows that
    // the armed fault is gone as well.
    bus.SetDriverVersion(1460);
    bus.FailNext(Call::Version);
    Board().SetSystemId(1);
    bus.Configure(1);
    char text[64];
    uint32_t version = 0;
    ASSERT_EQ(Version(text, sizeof text, &version), STATUS_SUCCESS);
    EXPECT_EQ(version, 1450u);
    EXPECT_EQ(Board().SystemId(), 0xBD612458u) << "a new healthy board";

    // The limit is the number of slots a scan result can hold. One board more is refused, the
    // limit itself is accepted, and its highest valid index is one less.
    EXPECT_THROW(bus.Configure(MAX_SCAN_DEVICES + 1), std::invalid_argument);
    bus.Configure(MAX_SCAN_DEVICES);
    EXPECT_EQ(bus.BoardCount(), size_t{MAX_SCAN_DEVICES});
    EXPECT_THROW(bus.GetBoard(MAX_SCAN_DEVICES), std::out_of_range);
    // A bus without boards is legal, and its scan succeeds with a count of zero.
    bus.Configure(0);
    ScanResult scan{};
    ASSERT_EQ(PciScanDevices(map::VENDOR_ID, map::DEVICE_ID, &scan), STATUS_SUCCESS);
    EXPECT_EQ(scan.count, 0u);
}

TEST(SimDefaultBus, HoldsOneHealthyBoard) {
    // This style runs the test program anew for the child, so the bus singleton is built there
    // from its defaults. A plain fork would inherit whatever earlier tests had configured. The
    // child answers through its exit code, 0 for healthy.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A fresh process: nothing configured the bus.
    EXPECT_EXIT(
        {
            sim::Bus& bus = sim::Bus::Instance();
            const sim::Board& board = bus.GetBoard(0);
            const bool healthy = bus.BoardCount() == 1 && board.SystemId() == 0xBD612458 &&
                                 board.SlotId() == 0 &&
                                 board.WatchdogState() == kaldo::watchdog::STATE_IDLE &&
                                 board.Peek(map::BAR, map::STATUS_PIO) == 0x701FF;
            _exit(healthy ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Each platform call, made so that it would succeed, with whatever it needs around it.
struct FaultCase {
    // Selects the call that the bus is told to fail and whose fault record is checked.
    Call call;
    const char* name;
    // Returns the status of the call under test, not of the helpers around it. It must also put
    // the bus back as it found it, whether the call worked or failed, because the test compares
    // the bus state before and after. `second` describes a board that is not open.
    std::function<Status(DeviceHandle device, DeviceInfo& second)> invoke;
};

// Outlives every lock made on it, and its size matches the 4096 bytes the scatter-gather cases
// pass.
std::vector<uint8_t> sgMemory(4096);

// The order matters in one place: the disarming check at the end of the test below uses entry 3,
// which must stay the Version case.
const FaultCase FAULTS[] = {
    {Call::SetDebugOptions, "SetDebugOptions",
     [](DeviceHandle, DeviceInfo&) { return SetDebugOptions(0x21, nullptr); }},
    {Call::DriverOpen, "DriverOpen",
     [](DeviceHandle, DeviceInfo&) { return DriverOpen(DRIVER_OPEN_USER); }},
    {Call::DriverClose, "DriverClose",
     [](DeviceHandle, DeviceInfo&) {
         const Status status = DriverClose();
         // A failed close leaves the driver open, so it is opened again only after a close that
         // worked.
         if (status == STATUS_SUCCESS) DriverOpen(DRIVER_OPEN_USER);
         return status;
     }},
    {Call::Version, "Version",
     [](DeviceHandle, DeviceInfo&) {
         char text[64];
         uint32_t version;
         return Version(text, sizeof text, &version);
     }},
    {Call::PciScanDevices, "PciScanDevices",
     [](DeviceHandle, DeviceInfo&) {
         ScanResult scan{};
         return PciScanDevices(map::VENDOR_ID, map::DEVICE_ID, &scan);
     }},
    {Call::PciGetDeviceInfo, "PciGetDeviceInfo",
     [](DeviceHandle, DeviceInfo& second) { return PciGetDeviceInfo(&second); }},
    {Call::PciDeviceOpen, "PciDeviceOpen",
     [](DeviceHandle, DeviceInfo& second) {
         DeviceHandle opened = nullptr;
         const Status status = PciDeviceOpen(&opened, &second, nullptr);
         // Goes by the handle and not by the status, since a failed open can be set to hand out a
         // handle too.
         if (opened != nullptr) PciDeviceClose(opened);
         return status;
     }},
    {Call::PciDeviceClose, "PciDeviceClose",
     [](DeviceHandle, DeviceInfo& second) {
         DeviceHandle opened = nullptr;
         // The status of this open is not checked: if it failed, `opened` would stay null and the
         // close would return an invalid parameter, which the test would notice.
         PciDeviceOpen(&opened, &second, nullptr);
         const Status status = PciDeviceClose(opened);
         // An injected failure leaves the device open. The fault acts once, so a second close
         // works and restores the count of open devices.
         if (status != STATUS_SUCCESS) PciDeviceClose(opened);
         return status;
     }},
    {Call::DmaContigBufLock, "DmaContigBufLock",
     [](DeviceHandle device, DeviceInfo&) {
         void* user = nullptr;
         Dma* dma = nullptr;
         const Status status = DmaContigBufLock(device, &user, DMA_FROM_DEVICE, 4096, &dma);
         // Unlocks only after success, because a failed lock leaves no buffer behind.
         if (status == STATUS_SUCCESS) DmaBufUnlock(dma);
         return status;
     }},
    {Call::DmaSgBufLock, "DmaSgBufLock",
     [](DeviceHandle device, DeviceInfo&) {
         Dma* dma = nullptr;
         const Status status = DmaSgBufLock(device, sgMemory.data(), DMA_FROM_DEVICE, 4096, &dma);
         if (status == STATUS_SUCCESS) DmaBufUnlock(dma);
         return status;
     }},
    {Call::DmaBufUnlock, "DmaBufUnlock",
     [](DeviceHandle device, DeviceInfo&) {
         Dma* dma = nullptr;
         // The buffer is locked only to give the unlock something to release. As with closing a
         // device, a failed unlock is repeated so that the locked count returns to its old value.
         DmaSgBufLock(device, sgMemory.data(), DMA_FROM_DEVICE, 4096, &dma);
         const Status status = DmaBufUnlock(dma);
         if (status != STATUS_SUCCESS) DmaBufUnlock(dma);
         return status;
     }},
    {Call::IntEnable, "IntEnable",
     [](DeviceHandle device, DeviceInfo&) {
         // The handler does nothing; no interrupt is raised here, and the case is about the status
         // alone.
         const Status status = IntEnable(
             device, [](void*) {}, nullptr);
         if (status == STATUS_SUCCESS) IntDisable(device);
         return status;
     }},
    {Call::IntDisable, "IntDisable",
     [](DeviceHandle device, DeviceInfo&) {
         IntEnable(
             device, [](void*) {}, nullptr);
         const Status status = IntDisable(device);
         // After an injected failure the interrupts are still on, and the second call turns them
         // off.
         if (status != STATUS_SUCCESS) IntDisable(device);
         return status;
     }},
};

// The bus state a failed call must leave as it was.
struct Snapshot {
    // The defaulted comparison covers every field, so a field added here is checked without
    // further changes.
    bool driverOpen;
    size_t openDevices;
    size_t lockedBuffers;
    bool interrupts;
    bool operator==(const Snapshot&) const = default;
};

TEST_F(SimPlatform, EveryCallFailsOnceWhenToldAndChangesNothing) {
    DeviceInfo second{};
    // Slot 2 holds board 1, which the fixture leaves closed, so the open and close cases can use
    // it while board 0 stays open.
    second.slot = {2, 0, 0};
    ASSERT_EQ(PciGetDeviceInfo(&second), STATUS_SUCCESS);
    auto snapshot = [&] {
        return Snapshot{bus.DriverOpen(), bus.OpenDevices(), bus.LockedBuffers(),
                        bus.InterruptsEnabled(0)};
    };
    for (const FaultCase& c : FAULTS) {
        SCOPED_TRACE(c.name);
        // The run without a fault comes first. It proves that the case is set up correctly, so the
        // later failure can be put down to the injection.
        EXPECT_EQ(c.invoke(handle, second), STATUS_SUCCESS) << "works when not told to fail";
        EXPECT_FALSE(bus.FaultFired(c.call));
        bus.FailNext(c.call, STATUS_INSUFFICIENT_RESOURCES);
        // Taken after arming the fault and before the failing call, so a difference afterwards
        // comes from that call or its clean-up.
        const Snapshot before = snapshot();
        EXPECT_EQ(c.invoke(handle, second), STATUS_INSUFFICIENT_RESOURCES);
        EXPECT_TRUE(bus.FaultFired(c.call));
        EXPECT_EQ(snapshot(), before);
        EXPECT_EQ(c.invoke(handle, second), STATUS_SUCCESS) << "fails once only";
        EXPECT_TRUE(bus.FaultFired(c.call)) << "the record stays";
    }
    bus.FailNext(Call::Version);
    // Passing success takes back the failure armed one line earlier. It also clears the record the
    // loop left for Version, which is why the last check expects false.
    bus.FailNext(Call::Version, STATUS_SUCCESS);
    EXPECT_EQ(FAULTS[3].invoke(handle, second), STATUS_SUCCESS) << "disarmed";
    EXPECT_FALSE(bus.FaultFired(Call::Version));
}

TEST_F(SimPlatform, AnOpenFailureMayStillHandOutAHandle) {
    bus.SetOpenFailureReturnsHandle(true);
    // Without a status argument the injected failure is a device error, which the open below
    // returns.
    bus.FailNext(Call::PciDeviceOpen);
    DeviceInfo info{};
    info.slot = {2, 0, 0};
    ASSERT_EQ(PciGetDeviceInfo(&info), STATUS_SUCCESS);
    DeviceHandle opened = nullptr;
    EXPECT_EQ(PciDeviceOpen(&opened, &info, nullptr), STATUS_DEVICE_ERROR);
    ASSERT_NE(opened, nullptr);
    EXPECT_TRUE(Board(1).IsOpen());
    // The board really is open despite the error, so the caller still has to close the handle it
    // was given.
    EXPECT_EQ(PciDeviceClose(opened), STATUS_SUCCESS);
    EXPECT_FALSE(Board(1).IsOpen());
}

}  // namespace
