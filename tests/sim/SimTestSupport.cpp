#include "SimTestSupport.h"

#include <unistd.h>

namespace simtest {

using namespace platform;

void OpenBoardTest::SetUp() {
    bus.Configure(Boards());
    ASSERT_EQ(DriverOpen(DRIVER_OPEN_USER | DRIVER_OPEN_CHECK_VERSION), STATUS_SUCCESS);
    DeviceInfo info{};
    handle = Open(0, &info);
    ASSERT_NE(handle, nullptr);
    bar0 = reinterpret_cast<uint8_t*>(info.items[0].userAddress);
    bar4 = reinterpret_cast<uint8_t*>(info.items[1].userAddress);
    bus.ClearAccesses();
}

void OpenBoardTest::TearDown() {
    for (const auto& [index, opened] : opened_) {
        if (index < bus.BoardCount() && Board(index).IsOpen()) {
            EXPECT_EQ(PciDeviceClose(opened), STATUS_SUCCESS);
        }
    }
    if (bus.DriverOpen()) {
        EXPECT_EQ(DriverClose(), STATUS_SUCCESS);
    }
}

DeviceHandle OpenBoardTest::Open(uint32_t index, DeviceInfo* info) {
    ScanResult scan{};
    EXPECT_EQ(PciScanDevices(kaldo::board::VENDOR_ID, kaldo::board::DEVICE_ID, &scan),
              STATUS_SUCCESS);
    EXPECT_GT(scan.count, index);
    DeviceInfo local{};
    DeviceInfo& target = info != nullptr ? *info : local;
    target.slot = scan.slots[index];
    EXPECT_EQ(PciGetDeviceInfo(&target), STATUS_SUCCESS);
    DeviceHandle opened = nullptr;
    EXPECT_EQ(PciDeviceOpen(&opened, &target, nullptr), STATUS_SUCCESS);
    if (opened != nullptr) opened_.emplace_back(index, opened);
    return opened;
}

uint64_t ThreadId() {
    return static_cast<uint64_t>(gettid());
}

}  // namespace simtest
