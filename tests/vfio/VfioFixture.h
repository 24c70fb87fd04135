#pragma once

#include <gtest/gtest.h>

#include <string>

#include "FakeKernel.h"
#include "FakeSysfs.h"
#include "vfio/VfioPlatform.h"

// The VFIO platform on a fake machine: a sysfs tree with the module board at 0000:03:00.0 bound
// to vfio-pci in IOMMU group 12, VFIO loaded, and a fake kernel behind the nodes.
class VfioFixture : public testing::Test {
protected:
    static constexpr uint32_t VENDOR = 0x1172;
    static constexpr uint32_t DEVICE = 0xE005;
    static constexpr uint32_t DMA_OPTIONS =
        platform::DMA_TO_DEVICE | platform::DMA_FROM_DEVICE | platform::DMA_ALLOW_64BIT;

    VfioFixture() {
        tree.AddBoard();
        EXPECT_EQ(vfio.DriverOpen(platform::DRIVER_OPEN_USER), platform::STATUS_SUCCESS);
    }

    // Scans, reads the board's resources into `info` and opens it.
    platform::Status OpenBoard(platform::DeviceHandle* handle) {
        platform::ScanResult scan{};
        platform::Status status = vfio.PciScanDevices(VENDOR, DEVICE, &scan);
        if (status != platform::STATUS_SUCCESS) return status;
        EXPECT_EQ(scan.count, 1u);
        info = platform::DeviceInfo{};
        info.slot = scan.slots[0];
        status = vfio.PciGetDeviceInfo(&info);
        if (status != platform::STATUS_SUCCESS) return status;
        return vfio.PciDeviceOpen(handle, &info);
    }

    platform::DeviceHandle Open() {
        platform::DeviceHandle handle = nullptr;
        const platform::Status status = OpenBoard(&handle);
        EXPECT_EQ(status, platform::STATUS_SUCCESS) << vfio.StatusToText(status);
        return handle;
    }

    std::string Text(platform::Status status) const { return vfio.StatusToText(status); }

    // Nothing of the board is held any more: no descriptor, no mapping, no DMA mapping.
    void ExpectAllReleased() const {
        EXPECT_TRUE(kernel.openFds.empty());
        EXPECT_TRUE(kernel.mappings.empty());
        EXPECT_TRUE(kernel.dma.empty());
    }

    FakeSysfs tree;
    FakeKernel kernel;
    vfio::VfioPlatform vfio{tree.Root(), kernel};
    platform::DeviceInfo info{};
};
