#pragma once

/// @file
/// The PCI platform API: the calls through which the driver's PCI device reaches a board. A
/// platform library (the simulated PCI bus, or a binding to a real kernel driver) implements them.
/// Every call that can fail returns a Status, 0 on success; StatusToText names any status.
///
/// libOstrel links no platform library: it loads one by name at run time (the environment
/// variable OSTREL_PLATFORM, or the simulated bus libOstrelSim.so.1) and takes its calls from the
/// table that the library's C entry point OstrelPlatformApi hands out (see the end of this file).
/// A lab that binds another PCI driver implements this header; a host program never calls it.

#include <cstddef>
#include <cstdint>

/// Gives a platform call default visibility.
#define PLATFORM_EXPORT __attribute__((visibility("default")))

/// The PCI platform API.
namespace platform {

/// Result of a platform call: 0 on success, otherwise one of the STATUS_ codes (or a code of the
/// platform's own, which StatusToText names).
using Status = uint32_t;
constexpr Status STATUS_SUCCESS = 0;                          ///< the call succeeded
constexpr Status STATUS_INVALID_PARAMETER = 0x20000001;       ///< an argument is wrong
constexpr Status STATUS_NOT_FOUND = 0x20000002;               ///< no such device or buffer
constexpr Status STATUS_RESOURCE_BUSY = 0x20000003;           ///< already open, locked or enabled
constexpr Status STATUS_INSUFFICIENT_RESOURCES = 0x20000004;  ///< out of memory or pages
constexpr Status STATUS_NOT_SUPPORTED = 0x20000005;           ///< the platform cannot do it
constexpr Status STATUS_DEVICE_ERROR = 0x20000006;            ///< the device failed

/// Name of one of the STATUS_ codes above; null for a code of the platform's own.
inline const char* CommonStatusName(Status status) {
    switch (status) {
        case STATUS_SUCCESS:
            return "Success";
        case STATUS_INVALID_PARAMETER:
            return "Invalid parameter";
        case STATUS_NOT_FOUND:
            return "Not found";
        case STATUS_RESOURCE_BUSY:
            return "Resource busy";
        case STATUS_INSUFFICIENT_RESOURCES:
            return "Insufficient resources";
        case STATUS_NOT_SUPPORTED:
            return "Not supported";
        case STATUS_DEVICE_ERROR:
            return "Device error";
        default:
            return nullptr;
    }
}

/// Capacity of the page array of one DMA lock.
constexpr uint32_t DMA_PAGES = 1024 * 1024;

/// DriverOpen option: open the driver.
constexpr uint32_t DRIVER_OPEN_USER = 0x1;
/// DriverOpen option: check the driver's version.
constexpr uint32_t DRIVER_OPEN_CHECK_VERSION = 0x2;
/// DMA option: the device reads the buffer.
constexpr uint32_t DMA_TO_DEVICE = 0x20;
/// DMA option: the device writes the buffer.
constexpr uint32_t DMA_FROM_DEVICE = 0x40;
/// DMA option: 64-bit bus addresses are allowed.
constexpr uint32_t DMA_ALLOW_64BIT = 0x80;
/// Resource item option: do not map a memory item into kernel space.
constexpr uint32_t ITEM_DO_NOT_MAP_KERNEL = 0x1;

/// Where a device sits on the PCI bus.
struct PciSlot {
    uint32_t bus;       ///< bus number
    uint32_t slot;      ///< device number on the bus
    uint32_t function;  ///< function number
};

/// Most devices one scan reports.
constexpr uint32_t MAX_SCAN_DEVICES = 32;
/// The devices a scan found, in the platform's order (the board index of GetOstrel).
struct ScanResult {
    uint32_t count;                   ///< devices found
    PciSlot slots[MAX_SCAN_DEVICES];  ///< their slots; the first `count` are valid
};

/// Kind of a device resource.
enum class ItemKind : uint32_t {
    Memory,    ///< a memory BAR
    Io,        ///< an I/O BAR
    Interrupt  ///< the device's interrupt
};

/// One resource of a device.
struct ResourceItem {
    ItemKind kind;         ///< what the resource is
    uint32_t bar;          ///< BAR number of a memory or I/O item
    uint64_t physical;     ///< bus address of the BAR
    uint64_t length;       ///< bytes
    uint64_t userAddress;  ///< mapping in this process, filled by PciDeviceOpen
    uint32_t options;      ///< ITEM_* options, set by the caller before opening
    bool sharable;         ///< whether the resource may be shared
};

/// Most resources of one device.
constexpr uint32_t MAX_ITEMS = 16;
/// A device's slot and resources, filled by PciGetDeviceInfo.
struct DeviceInfo {
    PciSlot slot;                   ///< the device to describe (set by the caller)
    uint32_t itemCount;             ///< resources found
    ResourceItem items[MAX_ITEMS];  ///< the resources; the first `itemCount` are valid
};

/// One physically contiguous run of a locked buffer.
struct DmaPageEntry {
    uint64_t busAddress;  ///< bus address of the run
    uint64_t length;      ///< bytes; 0 ends the list when it is shorter than the array
};

/// One DMA lock. `pages` has room for DMA_PAGES entries.
struct Dma {
    void* userAddress;    ///< the buffer in this process
    uint64_t size;        ///< bytes locked
    uint32_t pageCount;   ///< runs in `pages`
    DmaPageEntry* pages;  ///< the buffer's physically contiguous runs, in order
};

/// An open device.
using DeviceHandle = void*;
/// Called on the platform's interrupt thread for each interrupt of a device.
using InterruptDispatcher = void (*)(void* context);

/// Sets the platform's debug output (options and log file, or null).
PLATFORM_EXPORT Status SetDebugOptions(uint32_t options, const char* file);
/// Opens the platform driver with DRIVER_OPEN_ options; once per process before any device.
PLATFORM_EXPORT Status DriverOpen(uint32_t options);
/// Closes the platform driver after the last device.
PLATFORM_EXPORT Status DriverClose();
/// The driver's version as text (into `text`, `textSize` bytes) and as a number.
PLATFORM_EXPORT Status Version(char* text, size_t textSize, uint32_t* version);
/// Text naming `status`; static storage.
PLATFORM_EXPORT const char* StatusToText(Status status);

/// Finds the devices with `vendorId` and `deviceId`.
PLATFORM_EXPORT Status PciScanDevices(uint32_t vendorId, uint32_t deviceId, ScanResult* result);
/// Fills `info` with the resources of the device in `info->slot`.
PLATFORM_EXPORT Status PciGetDeviceInfo(DeviceInfo* info);
/// Opens the device of `info`, maps its memory items into this process (filling their
/// userAddress) and returns its handle; `context` is kept for the device.
PLATFORM_EXPORT Status PciDeviceOpen(DeviceHandle* handle, DeviceInfo* info, void* context);
/// Closes a device; its mappings become inaccessible. Also from the device's own dispatcher, which
/// is not called again.
PLATFORM_EXPORT Status PciDeviceClose(DeviceHandle handle);

/// Allocates and locks a physically contiguous buffer of `size` bytes for the device; returns its
/// address in this process and the lock (one page entry).
PLATFORM_EXPORT Status DmaContigBufLock(DeviceHandle handle, void** userAddress, uint32_t options,
                                        uint32_t size, Dma** dma);
/// Locks `size` bytes of host memory at `address` for the device and returns its page runs.
PLATFORM_EXPORT Status DmaSgBufLock(DeviceHandle handle, void* address, uint32_t options,
                                    uint32_t size, Dma** dma);
/// Unlocks a buffer (and frees a contiguous one).
PLATFORM_EXPORT Status DmaBufUnlock(Dma* dma);
/// Makes the device's writes to a buffer visible to the CPU.
PLATFORM_EXPORT Status DmaSyncCpu(Dma* dma);
/// Makes the CPU's writes to a buffer visible to the device.
PLATFORM_EXPORT Status DmaSyncIo(Dma* dma);

/// Starts delivering the device's interrupt: `dispatcher` is called with `context` on the
/// platform's interrupt thread, once per interrupt.
PLATFORM_EXPORT Status IntEnable(DeviceHandle handle, InterruptDispatcher dispatcher,
                                 void* context);
/// Stops delivering the device's interrupt; returns after a dispatcher call in progress (at once
/// when called from the dispatcher itself).
PLATFORM_EXPORT Status IntDisable(DeviceHandle handle);
/// Whether the device's interrupt is being delivered.
PLATFORM_EXPORT bool IntIsEnabled(DeviceHandle handle);

/// Version of the call table below. A change of any entry's meaning or of the table's layout
/// raises it; a library that does not know the version the driver asks for refuses it.
constexpr uint32_t API_VERSION = 2;

/// The calls of one platform library, as the driver reaches them after loading it. Each entry is
/// the call of the same name above. `size` is sizeof(Api) as the library was built: a layout
/// change shows there beside the version. Every entry is set; the driver refuses a library whose
/// table has a null entry.
struct Api {
    uint32_t size;  ///< sizeof(Api) as the library was built
    Status (*SetDebugOptions)(uint32_t options, const char* file);      ///< see SetDebugOptions
    Status (*DriverOpen)(uint32_t options);                             ///< see DriverOpen
    Status (*DriverClose)();                                            ///< see DriverClose
    Status (*Version)(char* text, size_t textSize, uint32_t* version);  ///< see Version
    const char* (*StatusToText)(Status status);                         ///< see StatusToText
    /// see PciScanDevices
    Status (*PciScanDevices)(uint32_t vendorId, uint32_t deviceId, ScanResult* result);
    Status (*PciGetDeviceInfo)(DeviceInfo* info);  ///< see PciGetDeviceInfo
    /// see PciDeviceOpen
    Status (*PciDeviceOpen)(DeviceHandle* handle, DeviceInfo* info, void* context);
    Status (*PciDeviceClose)(DeviceHandle handle);  ///< see PciDeviceClose
    /// see DmaContigBufLock
    Status (*DmaContigBufLock)(DeviceHandle handle, void** userAddress, uint32_t options,
                               uint32_t size, Dma** dma);
    /// see DmaSgBufLock
    Status (*DmaSgBufLock)(DeviceHandle handle, void* address, uint32_t options, uint32_t size,
                           Dma** dma);
    Status (*DmaBufUnlock)(Dma* dma);  ///< see DmaBufUnlock
    Status (*DmaSyncCpu)(Dma* dma);    ///< see DmaSyncCpu
    Status (*DmaSyncIo)(Dma* dma);     ///< see DmaSyncIo
    /// see IntEnable
    Status (*IntEnable)(DeviceHandle handle, InterruptDispatcher dispatcher, void* context);
    Status (*IntDisable)(DeviceHandle handle);  ///< see IntDisable
    bool (*IntIsEnabled)(DeviceHandle handle);  ///< see IntIsEnabled
};

/// Name of the entry point, for dlsym.
constexpr const char* API_ENTRY_POINT = "OstrelPlatformApi";
/// Type of the entry point.
using ApiEntryPoint = const Api* (*)(uint32_t apiVersion);

}  // namespace platform

/// The entry point of a platform library: its call table for `apiVersion`, or null when the
/// library does not implement that version. The table lives as long as the library is loaded.
extern "C" PLATFORM_EXPORT const platform::Api* OstrelPlatformApi(uint32_t apiVersion);
