// A platform library whose PCI bus holds no board: every call succeeds, and a scan finds nothing.

#include <cstdio>

#include "pcie/Platform.h"

#ifndef API_VERSION_OFFSET
// A build that sets this to 1 makes the entry point answer to API_VERSION + 1 alone, so a caller
// asking for API_VERSION gets null.
#define API_VERSION_OFFSET 0
#endif
#ifndef API_SIZE_OFFSET
// Changes the reported size but not the table's layout, so a loader comparing it with its own
// sizeof(Api) sees a mismatch.
#define API_SIZE_OFFSET 0
#endif

namespace {

using namespace platform;

constexpr uint32_t DRIVER_VERSION = 1450;
constexpr uint32_t SPOKEN_API_VERSION = API_VERSION + API_VERSION_OFFSET;

Status Version(char* text, size_t textSize, uint32_t* version) {
    std::snprintf(text, textSize, "Empty bus %u", DRIVER_VERSION);
    *version = DRIVER_VERSION;
    return STATUS_SUCCESS;
}

// An empty bus counts as a successful scan; no field of the result besides count is written.
Status Scan(uint32_t, uint32_t, ScanResult* result) {
    result->count = 0;
    return STATUS_SUCCESS;
}

// The designated initialisers must keep the order in which Api declares its members. PciDeviceOpen
// gives out no handle, so the calls that need one answer STATUS_INVALID_PARAMETER.
constexpr Api API = {
    .size = sizeof(Api) + API_SIZE_OFFSET,
    .SetDebugOptions = [](uint32_t, const char*) { return STATUS_SUCCESS; },
    .DriverOpen = [](uint32_t) { return STATUS_SUCCESS; },
    .DriverClose = [] { return STATUS_SUCCESS; },
    .Version = Version,
    .StatusToText = [](Status) { return "Empty bus status"; },
    .PciScanDevices = Scan,
    .PciGetDeviceInfo = [](DeviceInfo*) { return STATUS_NOT_FOUND; },
    .PciDeviceOpen = [](DeviceHandle*, DeviceInfo*, void*) { return STATUS_NOT_FOUND; },
    .PciDeviceClose = [](DeviceHandle) { return STATUS_INVALID_PARAMETER; },
    .DmaContigBufLock = [](DeviceHandle, void**, uint32_t, uint32_t,
                           Dma**) { return STATUS_INVALID_PARAMETER; },
    .DmaSgBufLock = [](DeviceHandle, void*, uint32_t, uint32_t,
                       Dma**) { return STATUS_INVALID_PARAMETER; },
    .DmaBufUnlock = [](Dma*) { return STATUS_INVALID_PARAMETER; },
    .DmaSyncCpu = [](Dma*) { return STATUS_INVALID_PARAMETER; },
#ifdef WITHOUT_DMA_SYNC_IO
    .DmaSyncIo = nullptr,
#else
    .DmaSyncIo = [](Dma*) { return STATUS_INVALID_PARAMETER; },
#endif
    .IntEnable = [](DeviceHandle, InterruptDispatcher, void*) { return STATUS_INVALID_PARAMETER; },
    .IntDisable = [](DeviceHandle) { return STATUS_INVALID_PARAMETER; },
    .IntIsEnabled = [](DeviceHandle) { return false; },
};

}  // namespace

// The unmangled name lets a loader find this with dlsym. The table is static, so the pointer holds
// while the library stays loaded.
extern "C" const platform::Api* OstrelPlatformApi(uint32_t apiVersion) {
    return apiVersion == SPOKEN_API_VERSION ? &API : nullptr;
}
