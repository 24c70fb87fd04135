/*
 * Tests opening, locking, interrupts and teardown of PCIDevice against the simulated bus, which
 * can be told to fail a chosen platform call. The bus is one shared instance, so the fixture
 * configures it afresh before a test opens its device. Device state is then checked from the other
 * side, by asking the bus what is open, locked or enabled. Teardown cannot throw to the test, so
 * it is observed through the logger, which outlives the device.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../common/RecordingLogger.h"
#include "OstrelExceptions.h"
#include "module/BoardMap.h"
#include "pcie/PCIDevice.h"
#include "pcie/RegisterBlock.h"
#include "sim/board/Board.h"
#include "sim/bus/SimBus.h"

using kaldo::PCIDevice;
using kaldo::PCIDeviceException;

namespace {

class PCIDeviceTest : public ::testing::Test {
protected:
    // One board is present, so index 0 opens and index 1 finds nothing. Without this call, state
    // left by an earlier test would carry over.
    void SetUp() override { sim::Bus::Instance().Configure(1); }

    std::unique_ptr<PCIDevice> Open(unsigned index = 0) {
        return std::make_unique<PCIDevice>(kaldo::board::VENDOR_ID, kaldo::board::DEVICE_ID, index,
                                           logger);
    }
    // The opened device is a temporary: if opening succeeds, it is closed again before "no
    // exception" is returned.
    std::string FailureOf(unsigned index = 0) {
        try {
            Open(index);
        } catch (const PCIDeviceException& e) {
            return e.what();
        }
        return "no exception";
    }

    // Held by the fixture as well as passed to the device, so messages from the destructor can
    // still be read after the device is gone.
    std::shared_ptr<RecordingLogger> logger = std::make_shared<RecordingLogger>();
    sim::Bus& bus = sim::Bus::Instance();
};

// Page-aligned host memory for scatter-gather locks.
struct HostBuffer {
    // As std::aligned_alloc requires, size is a multiple of 4096; tests that need an odd start
    // address offset the pointer instead.
    explicit HostBuffer(size_t size) : size(size), data(std::aligned_alloc(4096, size)) {}
    ~HostBuffer() { std::free(data); }
    size_t size;
    void* data;
};

}  // namespace

TEST_F(PCIDeviceTest, OpensWithDeviceIdAndClosesEverything) {
    {
        auto device = Open();
        EXPECT_EQ(logger->Attribute("DeviceId"), "PCIDevice: 0x1172, 0xe005, 0x0");
        EXPECT_TRUE(bus.DriverOpen());
        EXPECT_EQ(bus.OpenDevices(), 1u);
        EXPECT_TRUE(bus.InterruptsEnabled(0));
        EXPECT_EQ(device->clockFrequency, 125000000u);
    }
    EXPECT_FALSE(bus.DriverOpen());
    EXPECT_EQ(bus.OpenDevices(), 0u);
    auto debug = logger->Messages(velor::DEBUG);
    // ASSERT stops here on a wrong count, before the indexing below could run past the end.
    ASSERT_EQ(debug.size(), 4u);
    EXPECT_EQ(debug[0], "A handle to device properly initialized.");
    EXPECT_EQ(debug[1], "Calling destructor.");
    EXPECT_EQ(debug[2], "Properly closed the device.");
    EXPECT_EQ(debug[3], "Uninitialized WDC library.");
    // The last device released the platform library; the next one opens it again.
    auto again = Open();
    EXPECT_TRUE(bus.DriverOpen());
}

TEST_F(PCIDeviceTest, MissingBoardIndexFailsAndLeavesNothingOpen) {
    EXPECT_EQ(FailureOf(1),
              "PCIDeviceException: No matching device was found for search criteria (Vendor ID "
              "0x1172, Device ID 0xe005, Idx 0x1)");
    EXPECT_EQ(bus.OpenDevices(), 0u);
    EXPECT_FALSE(bus.DriverOpen());
    // The failed open must leave the library in a state from which the next one succeeds.
    EXPECT_NO_THROW(Open(0));
}

TEST_F(PCIDeviceTest, PlatformFailuresGiveTheirMessages) {
    struct Case {
        sim::Call call;
        // Just the start of the message is compared, as most of these texts end in a status code.
        std::string prefix;
    } cases[] = {
        {sim::Call::SetDebugOptions,
         "PCIDeviceException: Failed to initialize debug options for WDC library"},
        {sim::Call::DriverOpen, "PCIDeviceException: Failed to initialize the WDC library"},
        {sim::Call::PciScanDevices, "PCIDeviceException: Failed scanning the PCI bus, status: 0x"},
        {sim::Call::PciGetDeviceInfo,
         "PCIDeviceException: Failed retrieving the device's resources information., status: 0x"},
        {sim::Call::PciDeviceOpen,
         "PCIDeviceException: Failed opening a WDC device handle, code 0x"},
        {sim::Call::IntEnable, "PCIDeviceException: Failed enabling interrupts., status: 0x"},
    };
    for (const auto& c : cases) {
        // Starts each case from a fresh bus, so an earlier failure cannot affect the next one.
        bus.Configure(1);
        logger->Clear();
        bus.FailNext(c.call);
        const std::string message = FailureOf();
        // Shows that the chosen call was really reached, so the message comes from the injected
        // failure.
        EXPECT_TRUE(bus.FaultFired(c.call));
        // rfind with position 0 can match at the very start alone, which makes this a prefix test.
        EXPECT_EQ(message.rfind(c.prefix, 0), 0u) << message;
        EXPECT_EQ(bus.OpenDevices(), 0u) << message;
        EXPECT_FALSE(bus.DriverOpen()) << message;
    }
    // A failed open is also logged, with the same text.
    bus.Configure(1);
    logger->Clear();
    bus.FailNext(sim::Call::PciDeviceOpen);
    const std::string message = FailureOf();
    ASSERT_EQ(logger->Messages(velor::FATAL).size(), 1u);
    // The logged text lacks the "PCIDeviceException: " prefix that the exception adds to it.
    EXPECT_EQ("PCIDeviceException: " + logger->Messages(velor::FATAL)[0], message);
}

TEST_F(PCIDeviceTest, TeardownFailuresAreLoggedNotThrown) {
    {
        auto device = Open();
        HostBuffer buffer(8192);
        device->LockScatterGatherBuffer(buffer.data, buffer.size, false);
        // Two separate failures are set up, one in closing the device and one in closing the
        // library. Both are hit while the scope ends, and two FATAL records in that order show
        // that the first did not cut the teardown short.
        bus.FailNext(sim::Call::DmaBufUnlock);
        bus.FailNext(sim::Call::DriverClose);
    }
    const auto fatal = logger->Messages(velor::FATAL);
    ASSERT_EQ(fatal.size(), 2u);
    EXPECT_EQ(fatal[0].rfind("Failed to Close PCI device: PCIDeviceException: Failed unlocking DMA "
                             "buffer., status: 0x",
                             0),
              0u)
        << fatal[0];
    EXPECT_EQ(fatal[1].rfind("Failed to uninit the WDC library: status: 0x", 0), 0u) << fatal[1];
    EXPECT_EQ(logger->Messages(velor::DEBUG).back(), "Uninitialized WDC library.");
    // The failed unlock did not stop the close: no interrupt can reach the freed device.
    EXPECT_FALSE(bus.InterruptsEnabled(0));
    EXPECT_EQ(bus.OpenDevices(), 0u);
    bus.GetBoard(0).RaiseInterrupt(1);
    EXPECT_EQ(bus.GetBoard(0).InterruptsDelivered(), 0u);
}

TEST_F(PCIDeviceTest, BarAddresses) {
    auto device = Open();
    EXPECT_NE(device->GetBarAddress(0), 0u);
    EXPECT_NE(device->GetBarAddress(4), 0u);
    // A PCI device has BARs 0 to 5, so 6 also covers an index out of range: it gives address 0
    // like an absent BAR, with no exception.
    for (unsigned bar : {1u, 2u, 3u, 5u, 6u}) EXPECT_EQ(device->GetBarAddress(bar), 0u) << bar;
}

TEST_F(PCIDeviceTest, ContiguousBufferLeavesRoomForAlignment) {
    auto device = Open();
    const auto buffer = device->LockContiguousBuffer(0x80200, 4096);
    // Two extra pages are requested. Rounding up uses at most one: from an already aligned raw
    // address the start moves by 4096, and 0x81200 bytes remain for the 0x80200 wanted.
    EXPECT_EQ(bus.LastContigLockSize(), 0x80200u + 2 * 4096);
    const auto raw = reinterpret_cast<uint64_t>(bus.LastContigLockPointer());
    EXPECT_EQ(buffer.userAddress, (raw / 4096 + 1) * 4096);
    EXPECT_EQ(buffer.busAddress % 4096, 0u);
    // The CPU and the device see the same bytes at the two addresses.
    *reinterpret_cast<volatile uint32_t*>(buffer.userAddress) = 0xA5A5F00D;
    // The write above went through the user address; reading it back through the bus address
    // proves that both were moved by the same amount.
    auto* host = static_cast<uint32_t*>(bus.BusToHost(buffer.busAddress, 4));
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(*host, 0xA5A5F00Du);
    EXPECT_EQ(bus.LockedBuffers(), 1u);
    // The buffer is given back by its aligned address, not the raw one, so the device has to keep
    // the link between them.
    device->UnlockContiguousBuffer(buffer.userAddress);
    EXPECT_EQ(bus.LockedBuffers(), 0u);
}

TEST_F(PCIDeviceTest, BadContiguousLockArgumentsAreRefused) {
    auto device = Open();
    // Zero as alignment would mean a division by zero in the rounding. In the next call, the size
    // plus two spare pages comes to 0x100001000, which no longer fits in 32 bits.
    EXPECT_THROW(device->LockContiguousBuffer(4096, 0), PCIDeviceException);
    EXPECT_THROW(device->LockContiguousBuffer(0xFFFFF000ull, 4096), PCIDeviceException);
    EXPECT_EQ(bus.LockedBuffers(), 0u);
}

TEST_F(PCIDeviceTest, ScatterGatherLockIsRecordedUnderItsAddress) {
    auto device = Open();
    bus.SetFragmentation(sim::Fragmentation::OneRun);
    // 3 MiB is 3145728 bytes: three pieces of 0xFF000 make 3133440, and the fourth holds the
    // remaining 12288. In one run, each piece starts at the bus address where the previous one
    // ends.
    HostBuffer buffer(3 << 20);
    const auto pages = device->LockScatterGatherBuffer(buffer.data, buffer.size, false);
    ASSERT_EQ(pages.size(), 4u);
    for (size_t i = 1; i < pages.size(); ++i) {
        EXPECT_EQ(pages[i].busAddress, pages[i - 1].busAddress + pages[i - 1].length);
    }
    EXPECT_EQ(pages[3].length, 12288u);
    // Locked again for no more than the lock covers: the recorded list, and still one lock. A
    // larger size would reach past the pinned pages: refused, naming both lengths.
    const auto again = device->LockScatterGatherBuffer(buffer.data, buffer.size / 2, false);
    ASSERT_EQ(again.size(), pages.size());
    EXPECT_EQ(again[0].busAddress, pages[0].busAddress);
    try {
        device->LockScatterGatherBuffer(buffer.data, 2 * buffer.size, false);
        // ADD_FAILURE lets the test go on to the unlock checks below, where FAIL would return from
        // it.
        ADD_FAILURE() << "no exception";
    } catch (const PCIDeviceException& e) {
        EXPECT_EQ(std::string(e.what()),
                  fmt::format("PCIDeviceException: DMA buffer {:#x} is locked with 3145728 bytes; "
                              "6291456 bytes do not fit in it.",
                              reinterpret_cast<uint64_t>(buffer.data)));
    }
    EXPECT_EQ(bus.LockedBuffers(), 1u);
    device->UnlockBuffer(buffer.data);
    EXPECT_EQ(bus.LockedBuffers(), 0u);
    // An address that was not locked: unlocking it must be harmless.
    int never;
    EXPECT_NO_THROW(device->UnlockBuffer(&never));
}

TEST_F(PCIDeviceTest, PageListCoversAFragmentedBufferInOrder) {
    auto device = Open();
    bus.SetFragmentation(sim::Fragmentation::EveryPage);
    HostBuffer buffer(16 * 4096);
    auto* start = static_cast<uint8_t*>(buffer.data) + 100;  // not page aligned
    const auto pages = device->LockScatterGatherBuffer(start, 10 * 4096, false);
    // Starting 100 bytes into a page, ten pages' worth touches eleven: 3996 bytes, nine full
    // pages, then 100 bytes, 40960 in total.
    ASSERT_EQ(pages.size(), 11u);
    EXPECT_EQ(pages[0].length, 4096u - 100);
    uint64_t total = 0;
    for (const auto& page : pages) {
        // Comparing with start + total checks order and gaps together: a skipped or swapped page
        // would translate to another host address.
        EXPECT_EQ(bus.BusToHost(page.busAddress, page.length), start + total);
        total += page.length;
    }
    EXPECT_EQ(total, 10u * 4096);
}

TEST_F(PCIDeviceTest, GpuMemoryIsRefusedBeforeAnythingIsLocked) {
    auto device = Open();
    HostBuffer buffer(4096);
    try {
        device->LockScatterGatherBuffer(buffer.data, buffer.size, true);
        FAIL() << "no exception";
    } catch (const PCIDeviceException& e) {
        EXPECT_STREQ(e.what(), "PCIDeviceException: RDMA is not supported on Windows platform.");
    }
    EXPECT_EQ(bus.LockedBuffers(), 0u);
}

TEST_F(PCIDeviceTest, DestructionUnlocksWhatIsStillLocked) {
    // Declared outside the scope so that the memory outlives the device that has it locked.
    HostBuffer buffer(8192);
    {
        auto device = Open();
        device->LockScatterGatherBuffer(buffer.data, buffer.size, false);
        device->LockContiguousBuffer(4096, 4096);
        EXPECT_EQ(bus.LockedBuffers(), 2u);
    }
    EXPECT_EQ(bus.LockedBuffers(), 0u);
}

TEST_F(PCIDeviceTest, InterruptHandlersRunInOrderUntilCleared) {
    auto device = Open();
    std::vector<int> calls;
    std::mutex mutex;
    // Handlers may run outside the test's thread, so the list is guarded. The test reads it
    // without the lock, but after WaitForInterrupts.
    auto note = [&](int id) {
        std::lock_guard lock(mutex);
        calls.push_back(id);
    };
    // The board holds its source raised until IRQ_SOURCE is acknowledged, as the module's
    // handler does.
    const kaldo::RegisterBlock irqSource(device.get(), kaldo::board::BAR, kaldo::board::IRQ_SOURCE);
    device->AddInterruptHandler(0, [&] { note(1); });
    // Acknowledges in the last handler of source 0, after both have left their mark; two raises
    // with two handlers each give 1, 2, 1, 2.
    device->AddInterruptHandler(0, [&] {
        note(2);
        irqSource.Write(0, 1);
    });
    device->AddInterruptHandler(3, [&] { note(3); });  // stored, never invoked
    auto& board = bus.GetBoard(0);
    board.RaiseInterrupt(0);
    board.RaiseInterrupt(0);
    board.WaitForInterrupts();
    EXPECT_EQ(calls, (std::vector<int>{1, 2, 1, 2}));
    // Dropping the handlers of source 0 also drops the acknowledgement, so the raise that follows
    // must add nothing to the four calls.
    device->ClearInterruptHandlers(0);
    board.RaiseInterrupt(0);
    board.WaitForInterrupts();
    EXPECT_EQ(calls.size(), 4u);
}

TEST_F(PCIDeviceTest, InterruptSwitchesOfTheDevice) {
    auto device = Open();
    try {
        // Opening the device already enabled interrupts, so enabling again is an error. Disabling
        // twice fails in the same way, which means the two calls have to alternate.
        device->EnableDeviceInterrupts();
        FAIL() << "no exception";
    } catch (const PCIDeviceException& e) {
        EXPECT_STREQ(e.what(), "PCIDeviceException: Interrupts are already enabled.");
    }
    // The module-level switches leave delivery on.
    device->DisableInterrupts();
    EXPECT_TRUE(bus.InterruptsEnabled(0));
    device->DisableDeviceInterrupts();
    EXPECT_FALSE(bus.InterruptsEnabled(0));
    EXPECT_THROW(device->DisableDeviceInterrupts(), PCIDeviceException);
}
