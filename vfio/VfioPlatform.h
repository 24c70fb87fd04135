#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

#include "pcie/Platform.h"
#include "vfio/Kernel.h"
#include "vfio/PciSysfs.h"
#include "vfio/Status.h"
#include "vfio/VfioDevice.h"

namespace vfio {

// The platform API over VFIO: every call of pcie/Platform.h, for the boards below one root (the
// machine's "/", or a test's tree) through one Kernel. Calls may come from any thread; the
// driver's dispatcher is called on each device's interrupt thread with no lock of the platform
// held.
class VfioPlatform {
public:
    // The version number the driver checks: this library serves the driver interface the module
    // was written for, call for call.
    static constexpr uint32_t DRIVER_VERSION = 1450;

    VfioPlatform(std::filesystem::path root, Kernel& kernel);
    ~VfioPlatform();
    VfioPlatform(const VfioPlatform&) = delete;
    VfioPlatform& operator=(const VfioPlatform&) = delete;

    platform::Status SetDebugOptions(uint32_t options, const char* file);
    platform::Status DriverOpen(uint32_t options);
    platform::Status DriverClose();
    platform::Status Version(char* text, size_t textSize, uint32_t* version);
    const char* StatusToText(platform::Status status) const { return texts_.Text(status); }

    platform::Status PciScanDevices(uint32_t vendorId, uint32_t deviceId,
                                    platform::ScanResult* result);
    platform::Status PciGetDeviceInfo(platform::DeviceInfo* info);
    platform::Status PciDeviceOpen(platform::DeviceHandle* handle, platform::DeviceInfo* info);
    platform::Status PciDeviceClose(platform::DeviceHandle handle);

    platform::Status DmaContigBufLock(platform::DeviceHandle handle, void** userAddress,
                                      uint32_t options, uint32_t size, platform::Dma** dma);
    platform::Status DmaSgBufLock(platform::DeviceHandle handle, void* address, uint32_t options,
                                  uint32_t size, platform::Dma** dma);
    platform::Status DmaBufUnlock(platform::Dma* dma);
    platform::Status DmaSyncCpu(platform::Dma* dma);
    platform::Status DmaSyncIo(platform::Dma* dma);

    platform::Status IntEnable(platform::DeviceHandle handle,
                               platform::InterruptDispatcher dispatcher, void* context);
    platform::Status IntDisable(platform::DeviceHandle handle);
    bool IntIsEnabled(platform::DeviceHandle handle);

    // Diagnostics, beyond the platform API: raises the enabled interrupt of a board from the
    // kernel's side (VfioDevice::RaiseInterrupt).
    platform::Status RaiseInterrupt(platform::DeviceHandle handle);

private:
    using DevicePointer = std::shared_ptr<VfioDevice>;

    platform::Status Done(const Outcome& outcome);
    // The open device of a handle; null when the handle names none. Lock held.
    DevicePointer FindLocked(platform::DeviceHandle handle) const;
    // The open device of a handle, for a call that needs the driver open.
    DevicePointer Find(platform::DeviceHandle handle, platform::Status* status);
    DmaMapper* MapperOfLocked(const platform::Dma* dma) const;
    Outcome CheckMachine() const;
    Outcome CheckNotOpenLocked(const PciAddress& address) const;

    Kernel& kernel_;
    PciSysfs sysfs_;
    StatusTexts texts_;
    mutable std::mutex mutex_;
    bool driverOpen_ = false;
    uint32_t debugOptions_ = 0;
    std::map<platform::DeviceHandle, DevicePointer> devices_;
};

}  // namespace vfio
