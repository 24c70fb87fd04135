#include <linux/vfio.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "VfioFixture.h"
#include "vfio/Status.h"

namespace {

using namespace platform;
using namespace std::chrono_literals;

// Counts the dispatches of one board; may try to disable the interrupt from inside one.
struct Dispatcher {
    std::atomic<int> calls{0};
    vfio::VfioPlatform* platform = nullptr;
    DeviceHandle handle = nullptr;
    std::atomic<Status> disableFromInside{STATUS_SUCCESS};
    bool tryDisable = false;

    static void Dispatch(void* context) {
        auto* self = static_cast<Dispatcher*>(context);
        if (self->tryDisable) self->disableFromInside = self->platform->IntDisable(self->handle);
        ++self->calls;
    }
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
    void SetUp() override {
        handle = Open();
        dispatcher.platform = &vfio;
        dispatcher.handle = handle;
    }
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

// The interrupt thread cannot stop itself: disabling from the dispatcher is refused, not a
// deadlock.
TEST_F(VfioInterruptTest, DisablingFromTheDispatcherIsRefused) {
    dispatcher.tryDisable = true;
    ASSERT_EQ(Enable(), STATUS_SUCCESS);
    Raise();
    ASSERT_TRUE(dispatcher.WaitFor(1));
    EXPECT_EQ(dispatcher.disableFromInside, STATUS_RESOURCE_BUSY);
    EXPECT_EQ(Text(STATUS_RESOURCE_BUSY),
              "The interrupt cannot be disabled from its own dispatcher.");
    EXPECT_TRUE(vfio.IntIsEnabled(handle));
    EXPECT_EQ(vfio.PciDeviceClose(handle), STATUS_SUCCESS);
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

}  // namespace
