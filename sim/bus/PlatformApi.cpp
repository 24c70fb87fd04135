// The simulated bus's entry point: the table through which libOstrel reaches its platform calls.

#include "pcie/Platform.h"

namespace {

// A compile-time constant with static storage, so the table is ready before any dynamic
// initialiser runs and callers may keep its address while the library stays loaded. Designated
// initialisers must follow the member order of platform::Api.
constexpr platform::Api API = {
    .size = sizeof(platform::Api),
    .SetDebugOptions = platform::SetDebugOptions,
    .DriverOpen = platform::DriverOpen,
    .DriverClose = platform::DriverClose,
    .Version = platform::Version,
    .StatusToText = platform::StatusToText,
    .PciScanDevices = platform::PciScanDevices,
    .PciGetDeviceInfo = platform::PciGetDeviceInfo,
    .PciDeviceOpen = platform::PciDeviceOpen,
    .PciDeviceClose = platform::PciDeviceClose,
    .DmaContigBufLock = platform::DmaContigBufLock,
    .DmaSgBufLock = platform::DmaSgBufLock,
    .DmaBufUnlock = platform::DmaBufUnlock,
    .DmaSyncCpu = platform::DmaSyncCpu,
    .DmaSyncIo = platform::DmaSyncIo,
    .IntEnable = platform::IntEnable,
    .IntDisable = platform::IntDisable,
    .IntIsEnabled = platform::IntIsEnabled,
};

}  // namespace

extern "C" const platform::Api* OstrelPlatformApi(uint32_t apiVersion) {
    // Only an exact version match gets the table; callers must check for null before the first
    // call.
    return apiVersion == platform::API_VERSION ? &API : nullptr;
}
