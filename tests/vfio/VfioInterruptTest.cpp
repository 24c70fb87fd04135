#include <linux/vfio.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "IrqThreads.h"
#include "VfioFixture.h"
#include "vfio/Status.h"

namespace {

using namespace platform;
using namespace std::chrono_literals;

// Counts the dispatches of one board.
struct Dispatcher {
    std::atomic<int> calls{0};

    static void Dispatch(void* context) { ++static_cast<Dispatcher*>(context)->calls; }
    bool WaitFor(int count) const {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (calls < count && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(1ms);
        }
        return calls >= count;
    }
};

class VfioInterruptTest : public VfioFixture {
protected:
    void SetUp() override { handle = Open(); }
    // The board raises its interrupt: VFIO signals the eventfd it was given.
    void Raise() const {
        const uint64_t one = 1;
        ASSERT_GE(kernel.triggerFd, 0);
        ASSERT_EQ(write(kernel.triggerFd, &one, sizeof one), static_cast<ssize_t>(sizeof one));
    }
    Status Enable() { return vfio.IntEnable(handle, &Dispatcher::Dispatch, &dispatcher); }

    DeviceHandle handle = nullptr;
    Dispatcher dispatcher;
};

TEST_F(VfioInterruptTest, MsiReachesTheDispatcherUntilDisabled) {
    EXPECT_FALSE(vfio.IntIsEnabled(handle));
    ASSERT_EQ(Enable(), STATUS_SUCCESS);
    EXPECT_TRUE(vfio.IntIsEnabled(handle));
    EXPECT_EQ(kernel.triggerIndex, uint32_t{VFIO_PCI_MSI_IRQ_INDEX});
    EXPECT_EQ(Enable(), STATUS_RESOURCE_BUSY);
    Raise();
    ASSERT_TRUE(dispatcher.WaitFor(1));
    Raise();
    ASSERT_TRUE(dispatcher.WaitFor(2));
    EXPECT_EQ(kernel.unmasks, 0);  // MSI is an edge: nothing to unmask
    EXPECT_EQ(vfio.IntDisable(handle), STATUS_SUCCESS);
    EXPECT_EQ(kernel.triggerFd, -1);  // VFIO no longer signals it
    EXPECT_FALSE(vfio.IntIsEnabled(handle));
    EXPECT_EQ(vfio.IntDisable(handle), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(dispatcher.calls, 2);
    EXPECT_EQ(vfio.PciDeviceClose(handle), STATUS_SUCCESS);
}

// Without MSI the legacy line serves; VFIO masks it at each signal, and it is unmasked once the
// dispatcher has run.
TEST_F(VfioInterruptTest, IntxIsUnmaskedAfterEachDispatch) {
    kernel.msiVectors = 0;
    ASSERT_EQ(Enable(), STATUS_SUCCESS);
    EXPECT_EQ(kernel.triggerIndex, uint32_t{VFIO_PCI_INTX_IRQ_INDEX});
    Raise();
    ASSERT_TRUE(dispatcher.WaitFor(1));
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (kernel.unmasks < 1 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(kernel.unmasks, 1);
    EXPECT_EQ(vfio.PciDeviceClose(handle), STATUS_SUCCESS);
}

TEST_F(VfioInterruptTest, TheKernelsLoopbackReachesTheDispatcher) {
    EXPECT_EQ(vfio.RaiseInterrupt(handle), STATUS_INVALID_PARAMETER);  // not enabled
    ASSERT_EQ(Enable(), STATUS_SUCCESS);
    EXPECT_EQ(vfio.RaiseInterrupt(handle), STATUS_SUCCESS);
    EXPECT_TRUE(dispatcher.WaitFor(1));
    EXPECT_EQ(kernel.loopbacks, 1);
    EXPECT_EQ(vfio.PciDeviceClose(handle), STATUS_SUCCESS);
}

// Closing stops the interrupt thread: a signal after closing calls nothing.
TEST_F(VfioInterruptTest, CloseStopsDeliveryCleanly) {
    ASSERT_EQ(Enable(), STATUS_SUCCESS);
    Raise();
    ASSERT_TRUE(dispatcher.WaitFor(1));
    const int eventFd = kernel.triggerFd;
    kernel.calls.clear();
    EXPECT_EQ(vfio.PciDeviceClose(handle), STATUS_SUCCESS);
    EXPECT_EQ(kernel.calls.front(), "VFIO_DEVICE_SET_IRQS");  // the interrupt goes off first
    EXPECT_EQ(kernel.triggerFd, -1);
    ExpectAllReleased();
    const uint64_t one = 1;
    EXPECT_LT(write(eventFd, &one, sizeof one), 0);  // the eventfd is closed
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(dispatcher.calls, 1);
}

TEST_F(VfioInterruptTest, ABoardWithoutInterruptsOrDispatcherIsRefused) {
    EXPECT_EQ(vfio.IntEnable(handle, nullptr, nullptr), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(vfio.IntEnable(&dispatcher, &Dispatcher::Dispatch, nullptr),
              STATUS_INVALID_PARAMETER);
    kernel.msiVectors = 0;
    kernel.intxLines = 0;
    EXPECT_EQ(Enable(), STATUS_NOT_SUPPORTED);
    EXPECT_EQ(Text(STATUS_NOT_SUPPORTED),
              "VFIO offers no interrupt of the board 0000:03:00.0 (neither MSI nor INTx).");
    kernel.msiVectors = 1;
    kernel.Fail("VFIO_DEVICE_SET_IRQS", EINVAL);
    EXPECT_EQ(Enable(), STATUS_DEVICE_ERROR);
    EXPECT_FALSE(vfio.IntIsEnabled(handle));
    EXPECT_EQ(vfio.PciDeviceClose(handle), STATUS_SUCCESS);
}

// A module that its own callback takes away, as a host may delete a module from a callback: the
// callback signals its interrupt once more, then does what the driver's destructor does, as far
// as `steps` goes: the interrupt off, the board closed, the platform closed after the last board.
// That signal must call nothing: the module is gone.
struct SelfClosing {
    enum Steps { DISABLE, CLOSE, CLOSE_DRIVER };

    vfio::VfioPlatform* platform = nullptr;
    DeviceHandle handle = nullptr;
    std::atomic<int> eventFd{-1};
    Steps steps = CLOSE;
    Status disabled = STATUS_DEVICE_ERROR;
    Status closed = STATUS_DEVICE_ERROR;
    Status driverClosed = STATUS_DEVICE_ERROR;
    std::atomic<int> calls{0};
    std::atomic<bool> done{false};  // set last: what the callback wrote is seen once it reads true

    static void Dispatch(void* context) {
        auto* self = static_cast<SelfClosing*>(context);
        if (self->calls++ > 0) return;
        const uint64_t one = 1;
        EXPECT_EQ(write(self->eventFd, &one, sizeof one), static_cast<ssize_t>(sizeof one));
        self->disabled = self->platform->IntDisable(self->handle);
        if (self->steps >= CLOSE) self->closed = self->platform->PciDeviceClose(self->handle);
        if (self->steps >= CLOSE_DRIVER) self->driverClosed = self->platform->DriverClose();
        self->done = true;
    }
};

class SelfClosingTest : public VfioInterruptTest {
protected:
    void EnableSelfClosing(SelfClosing::Steps steps) {
        module.platform = &vfio;
        module.handle = handle;
        module.steps = steps;
        ASSERT_EQ(vfio.IntEnable(handle, &SelfClosing::Dispatch, &module), STATUS_SUCCESS);
        module.eventFd = kernel.triggerFd;
    }
    // The module's board raises its interrupt; true once its callback has run and its interrupt
    // thread has ended, `others` threads staying.
    bool RaiseAndWaitForTheEnd(int others) {
        const uint64_t one = 1;
        EXPECT_EQ(write(module.eventFd, &one, sizeof one), static_cast<ssize_t>(sizeof one));
        return WaitUntil([&] { return module.done && IrqThreads() == others; });
    }
    // A second board, 0000:04:00.0 in IOMMU group 13.
    DeviceHandle OpenSecondBoard() {
        tree.AddBoard("0000:04:00.0", 13);
        kernel.boards.insert("0000:04:00.0");
        ScanResult scan{};
        EXPECT_EQ(vfio.PciScanDevices(VENDOR, DEVICE, &scan), STATUS_SUCCESS);
        EXPECT_EQ(scan.count, 2u);
        DeviceInfo second{};
        second.slot = scan.slots[1];
        EXPECT_EQ(vfio.PciGetDeviceInfo(&second), STATUS_SUCCESS);
        DeviceHandle other = nullptr;
        EXPECT_EQ(vfio.PciDeviceOpen(&other, &second), STATUS_SUCCESS);
        return other;
    }

    SelfClosing module;
};

// The thread ends once the callback returns; enabled again, the interrupt gets a new one.
TEST_F(SelfClosingTest, DisablingFromTheDispatcherEndsDelivery) {
    const int before = IrqThreads();
    EnableSelfClosing(SelfClosing::DISABLE);
    ASSERT_TRUE(RaiseAndWaitForTheEnd(before));
    EXPECT_EQ(module.disabled, STATUS_SUCCESS);
    EXPECT_EQ(module.calls, 1);
    EXPECT_FALSE(vfio.IntIsEnabled(handle));
    EXPECT_EQ(kernel.triggerFd, -1);
    ASSERT_EQ(Enable(), STATUS_SUCCESS);
    Raise();
    EXPECT_TRUE(dispatcher.WaitFor(1));
    EXPECT_EQ(vfio.PciDeviceClose(handle), STATUS_SUCCESS);
    ExpectAllReleased();
}

// The board closed from its callback is closed at once, as from any thread, while another
// board goes on with its own interrupts.
TEST_F(SelfClosingTest, ABoardClosedFromItsDispatcherIsGoneWhileAnotherStaysOpen) {
    const size_t oneBoardsMappings = kernel.mappings.size();
    const int before = IrqThreads();
    EnableSelfClosing(SelfClosing::CLOSE);
    DeviceHandle other = OpenSecondBoard();
    ASSERT_EQ(vfio.IntEnable(other, &Dispatcher::Dispatch, &dispatcher), STATUS_SUCCESS);
    const int otherFd = kernel.triggerFd;
    ASSERT_TRUE(RaiseAndWaitForTheEnd(before + 1));
    EXPECT_EQ(module.disabled, STATUS_SUCCESS);
    EXPECT_EQ(module.closed, STATUS_SUCCESS);
    EXPECT_EQ(module.calls, 1);
    EXPECT_EQ(kernel.mappings.size(), oneBoardsMappings);
    EXPECT_EQ(kernel.openFds.size(), 3u);  // the other board's container, group and device
    EXPECT_FALSE(vfio.IntIsEnabled(handle));
    EXPECT_EQ(vfio.PciDeviceClose(handle), STATUS_INVALID_PARAMETER);
    const uint64_t one = 1;
    ASSERT_EQ(write(otherFd, &one, sizeof one), static_cast<ssize_t>(sizeof one));
    EXPECT_TRUE(dispatcher.WaitFor(1));
    EXPECT_EQ(vfio.PciDeviceClose(other), STATUS_SUCCESS);
    ExpectAllReleased();
}

// The last board's callback closes the board and then the platform, as the driver does when its
// last module goes.
TEST_F(SelfClosingTest, TheLastBoardAndThePlatformClosedFromTheDispatcher) {
    const int before = IrqThreads();
    EnableSelfClosing(SelfClosing::CLOSE_DRIVER);
    ASSERT_TRUE(RaiseAndWaitForTheEnd(before));
    EXPECT_EQ(module.disabled, STATUS_SUCCESS);
    EXPECT_EQ(module.closed, STATUS_SUCCESS);
    EXPECT_EQ(module.driverClosed, STATUS_SUCCESS);
    EXPECT_EQ(module.calls, 1);
    ExpectAllReleased();
    ScanResult scan{};
    EXPECT_EQ(vfio.PciScanDevices(VENDOR, DEVICE, &scan), STATUS_DEVICE_ERROR);
}

}  // namespace
