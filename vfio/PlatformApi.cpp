// The VFIO platform's entry point: the table through which libOstrel reaches its calls, all
// served by one platform for the machine's own sysfs and kernel.

#include "pcie/Platform.h"
#include "vfio/Kernel.h"
#include "vfio/VfioPlatform.h"

namespace {

using namespace platform;

// Built at the first call and never destroyed: at process exit the kernel releases the
// container, groups, devices and mappings, and no interrupt thread is joined while the rest of
// the process is being torn down.
vfio::VfioPlatform& Machine() {
    static vfio::LinuxKernel* kernel = new vfio::LinuxKernel;
    static vfio::VfioPlatform* machine = new vfio::VfioPlatform("/", *kernel);
    return *machine;
}

constexpr Api API = {
    .size = sizeof(Api),
    .SetDebugOptions = [](uint32_t options,
                          const char* file) { return Machine().SetDebugOptions(options, file); },
    .DriverOpen = [](uint32_t options) { return Machine().DriverOpen(options); },
    .DriverClose = [] { return Machine().DriverClose(); },
    .Version = [](char* text, size_t textSize,
                  uint32_t* version) { return Machine().Version(text, textSize, version); },
    .StatusToText = [](Status status) { return Machine().StatusToText(status); },
    .PciScanDevices =
        [](uint32_t vendorId, uint32_t deviceId, ScanResult* result) {
            return Machine().PciScanDevices(vendorId, deviceId, result);
        },
    .PciGetDeviceInfo = [](DeviceInfo* info) { return Machine().PciGetDeviceInfo(info); },
    .PciDeviceOpen = [](DeviceHandle* handle, DeviceInfo* info,
                        void*) { return Machine().PciDeviceOpen(handle, info); },
    .PciDeviceClose = [](DeviceHandle handle) { return Machine().PciDeviceClose(handle); },
    .DmaContigBufLock =
        [](DeviceHandle handle, void** userAddress, uint32_t options, uint32_t size, Dma** dma) {
            return Machine().DmaContigBufLock(handle, userAddress, options, size, dma);
        },
    .DmaSgBufLock =
        [](DeviceHandle handle, void* address, uint32_t options, uint32_t size, Dma** dma) {
            return Machine().DmaSgBufLock(handle, address, options, size, dma);
        },
    .DmaBufUnlock = [](Dma* dma) { return Machine().DmaBufUnlock(dma); },
    .DmaSyncCpu = [](Dma* dma) { return Machine().DmaSyncCpu(dma); },
    .DmaSyncIo = [](Dma* dma) { return Machine().DmaSyncIo(dma); },
    .IntEnable = [](DeviceHandle handle, InterruptDispatcher dispatcher,
                    void* context) { return Machine().IntEnable(handle, dispatcher, context); },
    .IntDisable = [](DeviceHandle handle) { return Machine().IntDisable(handle); },
    .IntIsEnabled = [](DeviceHandle handle) { return Machine().IntIsEnabled(handle); },
};

}  // namespace

extern "C" const Api* OstrelPlatformApi(uint32_t apiVersion) {
    return apiVersion == API_VERSION ? &API : nullptr;
}
