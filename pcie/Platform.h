#pragma once

// The PCI platform API: the calls through which PCIDevice reaches a board. A platform library
// (the simulated PCI bus in sim/, or a binding to a real kernel driver) implements them. Every
// call that can fail returns a Status, 0 on success; StatusToText names any status.
//
// libOstrel links no platform library: it loads one by name at run time and takes its calls
// from the table that the library's C entry point OstrelPlatformApi hands out (see the end of
// this file).

#include <cstddef>
#include <cstdint>

#define PLATFORM_EXPORT __attribute__((visibility("default")))

namespace platform {

using Status = uint32_t;
constexpr Status STATUS_SUCCESS = 0;
constexpr Status STATUS_INVALID_PARAMETER = 0x20000001;
constexpr Status STATUS_NOT_FOUND = 0x20000002;
constexpr Status STATUS_RESOURCE_BUSY = 0x20000003;
constexpr Status STATUS_INSUFFICIENT_RESOURCES = 0x20000004;
constexpr Status STATUS_NOT_SUPPORTED = 0x20000005;
constexpr Status STATUS_DEVICE_ERROR = 0x20000006;

// Capacity of the page array of one DMA lock.
constexpr uint32_t DMA_PAGES = 1024 * 1024;

// DriverOpen options: open the driver (1), and check its version (2).
constexpr uint32_t DRIVER_OPEN_USER = 0x1;
constexpr uint32_t DRIVER_OPEN_CHECK_VERSION = 0x2;
// DMA options: device reads (0x20) and writes (0x40) the buffer; 64-bit bus addresses (0x80).
constexpr uint32_t DMA_TO_DEVICE = 0x20;
constexpr uint32_t DMA_FROM_DEVICE = 0x40;
constexpr uint32_t DMA_ALLOW_64BIT = 0x80;
// Resource item options: do not map a memory item into kernel space.
constexpr uint32_t ITEM_DO_NOT_MAP_KERNEL = 0x1;

struct PciSlot {
    uint32_t bus;
    uint32_t slot;
    uint32_t function;
};

constexpr uint32_t MAX_SCAN_DEVICES = 32;
struct ScanResult {
    uint32_t count;
    PciSlot slots[MAX_SCAN_DEVICES];
};

enum class ItemKind : uint32_t { Memory, Io, Interrupt };

struct ResourceItem {
    ItemKind kind;
    uint32_t bar;          // BAR number of a memory or I/O item
    uint64_t physical;     // bus address of the BAR
    uint64_t length;       // bytes
    uint64_t userAddress;  // mapping in this process, filled by PciDeviceOpen
    uint32_t options;      // ITEM_* options, set by the caller before opening
    bool sharable;
};

constexpr uint32_t MAX_ITEMS = 16;
struct DeviceInfo {
    PciSlot slot;
    uint32_t itemCount;
    ResourceItem items[MAX_ITEMS];
};

struct DmaPageEntry {
    uint64_t busAddress;
    uint64_t length;  // 0 ends the list when it is shorter than the array
};

// One DMA lock. `pages` has room for DMA_PAGES entries.
struct Dma {
    void* userAddress;
    uint64_t size;
    uint32_t pageCount;
    DmaPageEntry* pages;
};

using DeviceHandle = void*;
using InterruptDispatcher = void (*)(void* context);

PLATFORM_EXPORT Status SetDebugOptions(uint32_t options, const char* file);
PLATFORM_EXPORT Status DriverOpen(uint32_t options);
PLATFORM_EXPORT Status DriverClose();
PLATFORM_EXPORT Status Version(char* text, size_t textSize, uint32_t* version);
PLATFORM_EXPORT const char* StatusToText(Status status);

PLATFORM_EXPORT Status PciScanDevices(uint32_t vendorId, uint32_t deviceId, ScanResult* result);
PLATFORM_EXPORT Status PciGetDeviceInfo(DeviceInfo* info);
PLATFORM_EXPORT Status PciDeviceOpen(DeviceHandle* handle, DeviceInfo* info, void* context);
PLATFORM_EXPORT Status PciDeviceClose(DeviceHandle handle);

PLATFORM_EXPORT Status DmaContigBufLock(DeviceHandle handle, void** userAddress, uint32_t options,
                                        uint32_t size, Dma** dma);
PLATFORM_EXPORT Status DmaSgBufLock(DeviceHandle handle, void* address, uint32_t options,
                                    uint32_t size, Dma** dma);
PLATFORM_EXPORT Status DmaBufUnlock(Dma* dma);
PLATFORM_EXPORT Status DmaSyncCpu(Dma* dma);
PLATFORM_EXPORT Status DmaSyncIo(Dma* dma);

PLATFORM_EXPORT Status IntEnable(DeviceHandle handle, InterruptDispatcher dispatcher,
                                 void* context);
PLATFORM_EXPORT Status IntDisable(DeviceHandle handle);
PLATFORM_EXPORT bool IntIsEnabled(DeviceHandle handle);

// Version of the call table below. A change of any entry's meaning or of the table's layout
// raises it; a library that does not know the version the driver asks for refuses it.
constexpr uint32_t API_VERSION = 2;

// The calls of one platform library, as the driver reaches them after loading it. `size` is
// sizeof(Api) as the library was built: a layout change shows there beside the version. Every
// entry is set; the driver refuses a library whose table has a null entry.
struct Api {
    uint32_t size;
    Status (*SetDebugOptions)(uint32_t options, const char* file);
    Status (*DriverOpen)(uint32_t options);
    Status (*DriverClose)();
    Status (*Version)(char* text, size_t textSize, uint32_t* version);
    const char* (*StatusToText)(Status status);
    Status (*PciScanDevices)(uint32_t vendorId, uint32_t deviceId, ScanResult* result);
    Status (*PciGetDeviceInfo)(DeviceInfo* info);
    Status (*PciDeviceOpen)(DeviceHandle* handle, DeviceInfo* info, void* context);
    Status (*PciDeviceClose)(DeviceHandle handle);
    Status (*DmaContigBufLock)(DeviceHandle handle, void** userAddress, uint32_t options,
                               uint32_t size, Dma** dma);
    Status (*DmaSgBufLock)(DeviceHandle handle, void* address, uint32_t options, uint32_t size,
                           Dma** dma);
    Status (*DmaBufUnlock)(Dma* dma);
    Status (*DmaSyncCpu)(Dma* dma);
    Status (*DmaSyncIo)(Dma* dma);
    Status (*IntEnable)(DeviceHandle handle, InterruptDispatcher dispatcher, void* context);
    Status (*IntDisable)(DeviceHandle handle);
    bool (*IntIsEnabled)(DeviceHandle handle);
};

// Name of the entry point, for dlsym.
constexpr const char* API_ENTRY_POINT = "OstrelPlatformApi";
using ApiEntryPoint = const Api* (*)(uint32_t apiVersion);

}  // namespace platform

// The entry point of a platform library: its call table for `apiVersion`, or null when the
// library does not implement that version. The table lives as long as the library is loaded.
extern "C" PLATFORM_EXPORT const platform::Api* OstrelPlatformApi(uint32_t apiVersion);
