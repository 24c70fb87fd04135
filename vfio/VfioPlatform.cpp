/*
 * Turns platform calls on handles into calls on the VfioDevice behind them. DriverOpen sets a
 * flag, PciDeviceOpen enters a device in devices_ under its handle, later calls look it up there,
 * and PciDeviceClose or DriverClose takes it out. mutex_ guards the flag and the table. DMA locks
 * and unlocks keep it while the mapper works, whereas the interrupt calls and closing release it
 * first, since a dispatch in progress may call the platform. Outcomes that carry a text pass
 * through Done to texts_, where StatusToText looks them up.
 */
#include "vfio/VfioPlatform.h"

#include <fmt/format.h>

#include <cstdio>
#include <vector>

#include "vfio/Guidance.h"

namespace vfio {

namespace {

using namespace platform;

constexpr uint32_t DRIVER_OPTIONS_ALL = DRIVER_OPEN_USER | DRIVER_OPEN_CHECK_VERSION;
constexpr const char* VERSION_TEXT = "Linux VFIO platform 1.0";

// The board's DMA is cache-coherent with the CPU on the machines VFIO runs on: a sync flushes
// nothing, it orders. Every access before it, to memory and to the board's registers, is
// complete before any access after it.
void DmaBarrier() {
#if defined(__x86_64__) || defined(__i386__)
    // The memory clobber keeps the compiler from moving accesses across the barrier; the
    // instruction itself orders only what the CPU executes.
    asm volatile("mfence" ::: "memory");
#elif defined(__aarch64__)
    asm volatile("dmb osh" ::: "memory");
#else
    __atomic_thread_fence(__ATOMIC_SEQ_CST);
#endif
}

Outcome NotOpen() {
    return Failure(STATUS_DEVICE_ERROR, "The VFIO platform is not open (DriverOpen).");
}

}  // namespace

VfioPlatform::VfioPlatform(std::filesystem::path root, Kernel& kernel)
    : kernel_(kernel), sysfs_(std::move(root)) {}

VfioPlatform::~VfioPlatform() {
    DriverClose();
}

// Some callers hold mutex_, which is not recursive, so nothing reached from here may lock it.
Status VfioPlatform::Done(const Outcome& outcome) {
    return texts_.Record(outcome);
}

Status VfioPlatform::SetDebugOptions(uint32_t options, const char* file) {
    (void)file;  // this platform writes no debug output
    std::lock_guard lock(mutex_);
    debugOptions_ = options;
    return STATUS_SUCCESS;
}

// A bit outside the two known options is refused before any state changes. Opening twice succeeds
// and is not counted: one DriverClose ends both.
Status VfioPlatform::DriverOpen(uint32_t options) {
    if ((options & ~DRIVER_OPTIONS_ALL) != 0) return STATUS_INVALID_PARAMETER;
    std::lock_guard lock(mutex_);
    driverOpen_ = true;
    return STATUS_SUCCESS;
}

// Closes every board still open: no interrupt thread outlives the platform, but the one that
// calls it from a dispatcher, which leaves once the dispatcher returns.
Status VfioPlatform::DriverClose() {
    std::map<DeviceHandle, DevicePointer> open;
    {
        std::lock_guard lock(mutex_);
        driverOpen_ = false;
        // Swapping under the lock makes the old handles unknown to later calls, and the boards
        // then close with the lock free. A repeated call finds the table empty, so the destructor
        // may follow an explicit DriverClose.
        open.swap(devices_);
    }
    for (auto& [handle, device] : open) device->Close();
    return STATUS_SUCCESS;
}

Status VfioPlatform::Version(char* text, size_t textSize, uint32_t* version) {
    if (text == nullptr || textSize == 0 || version == nullptr) return STATUS_INVALID_PARAMETER;
    const int length = std::snprintf(text, textSize, "%s", VERSION_TEXT);
    // snprintf returns the length without the terminator: the 23 characters of VERSION_TEXT need a
    // textSize of 24. With 23 the text is cut short and the version number stays unwritten.
    if (length < 0 || static_cast<size_t>(length) >= textSize) return STATUS_INSUFFICIENT_RESOURCES;
    *version = DRIVER_VERSION;
    return STATUS_SUCCESS;
}

// A scan only finds boards this platform can use: it fails with the reason when the machine
// has no IOMMU or no VFIO at all.
Outcome VfioPlatform::CheckMachine() const {
    if (!sysfs_.HasIommuGroups()) return Failure(STATUS_NO_IOMMU, NoIommuText());
    std::error_code error;
    // The overload taking an error code does not throw; a path that cannot be examined counts as
    // absent.
    if (!std::filesystem::exists(sysfs_.Path("dev/vfio/vfio"), error))
        return Failure(STATUS_NO_VFIO, NoVfioText());
    return Success();
}

Status VfioPlatform::PciScanDevices(uint32_t vendorId, uint32_t deviceId, ScanResult* result) {
    std::lock_guard lock(mutex_);
    if (!driverOpen_) return Done(NotOpen());
    if (result == nullptr) return STATUS_INVALID_PARAMETER;
    // Zeroed before the machine check, so a failure there leaves an empty result and no stale
    // count.
    result->count = 0;
    if (Outcome machine = CheckMachine(); !machine.Ok()) return Done(machine);
    for (const PciAddress& address : sysfs_.Scan(vendorId, deviceId)) {
        if (result->count == MAX_SCAN_DEVICES) break;
        result->slots[result->count++] = address.ToSlot();
    }
    return STATUS_SUCCESS;
}

// The caller supplies info->slot and the resources come from sysfs, so the board need not be open.
Status VfioPlatform::PciGetDeviceInfo(DeviceInfo* info) {
    std::lock_guard lock(mutex_);
    if (!driverOpen_) return Done(NotOpen());
    if (info == nullptr) return STATUS_INVALID_PARAMETER;
    const PciAddress address = PciAddress::FromSlot(info->slot);
    if (!sysfs_.Exists(address)) return STATUS_NOT_FOUND;
    if (!sysfs_.Resources(address, info)) {
        return Done(
            Failure(STATUS_DEVICE_ERROR,
                    fmt::format("No resources of the board {} in sysfs.", address.ToString())));
    }
    return STATUS_SUCCESS;
}

// Holds mutex_ from the busy check to the table entry, so two threads cannot both find a board or
// its group free and go on to open it.
Status VfioPlatform::PciDeviceOpen(DeviceHandle* handle, DeviceInfo* info) {
    std::lock_guard lock(mutex_);
    // Cleared ahead of the checks, so a caller that passed a place for the handle finds null there
    // after any failure.
    if (handle != nullptr) *handle = nullptr;
    if (!driverOpen_) return Done(NotOpen());
    if (handle == nullptr || info == nullptr || info->itemCount > MAX_ITEMS)
        return STATUS_INVALID_PARAMETER;
    const PciAddress address = PciAddress::FromSlot(info->slot);
    if (!sysfs_.Exists(address)) return STATUS_NOT_FOUND;
    if (Outcome busy = CheckNotOpenLocked(address); !busy.Ok()) return Done(busy);
    auto device = std::make_shared<VfioDevice>(kernel_, sysfs_, address);
    const Outcome outcome = device->Open(info);
    if (!outcome.Ok()) {
        // A failed Open has already undone its mappings; zeroing keeps the caller from using an
        // address that no longer reaches the board.
        for (uint32_t i = 0; i < info->itemCount; ++i) info->items[i].userAddress = 0;
        return Done(outcome);
    }
    *handle = device.get();
    // The handle is the device object's own address, used here purely as a key. It stays unique
    // while the table keeps the object alive.
    devices_[*handle] = std::move(device);
    return STATUS_SUCCESS;
}

// The board leaves the table first, so no other call reaches it while it closes; its interrupt
// thread is stopped with no lock held, since a dispatch in progress may call the platform. A
// board closed from its own dispatcher closes all the same: its thread leaves after the
// dispatcher returns.
Status VfioPlatform::PciDeviceClose(DeviceHandle handle) {
    // Keeps the object alive once erase drops the table's reference. If two threads close the same
    // handle, the later one finds no entry and gets STATUS_INVALID_PARAMETER.
    DevicePointer device;
    {
        std::lock_guard lock(mutex_);
        if (!driverOpen_) return Done(NotOpen());
        device = FindLocked(handle);
        if (!device) return STATUS_INVALID_PARAMETER;
        devices_.erase(handle);
    }
    device->Close();
    return STATUS_SUCCESS;
}

// A group's node opens once: a board whose group another open board holds cannot be opened.
Outcome VfioPlatform::CheckNotOpenLocked(const PciAddress& address) const {
    // Without a group only the addresses are compared. With one, a board in group 12 is refused
    // while any other board of group 12 is open.
    const auto group = sysfs_.IommuGroup(address);
    for (const auto& [handle, device] : devices_) {
        if (device->Address() == address) {
            return Failure(STATUS_RESOURCE_BUSY,
                           fmt::format("The board {} is open already.", address.ToString()));
        }
        if (group && device->Group() == *group) {
            return Failure(STATUS_RESOURCE_BUSY,
                           fmt::format("The board {} shares the IOMMU group {} with the board {}, "
                                       "which is open: this library opens one board per group.",
                                       address.ToString(), *group, device->Address().ToString()));
        }
    }
    return Success();
}

VfioPlatform::DevicePointer VfioPlatform::FindLocked(DeviceHandle handle) const {
    auto found = devices_.find(handle);
    return found == devices_.end() ? nullptr : found->second;
}

// The shared reference keeps the device object alive after the lock is released, even if another
// thread closes the board. *status is meant for the null result; on success the caller ignores it.
VfioPlatform::DevicePointer VfioPlatform::Find(DeviceHandle handle, Status* status) {
    std::lock_guard lock(mutex_);
    *status = driverOpen_ ? STATUS_INVALID_PARAMETER : Done(NotOpen());
    return driverOpen_ ? FindLocked(handle) : nullptr;
}

// Unlock and sync receive no board handle, so the owner is found by asking the mapper of each open
// board. The pointer is borrowed from the device: use it only while mutex_ is held.
DmaMapper* VfioPlatform::MapperOfLocked(const Dma* dma) const {
    for (const auto& [handle, device] : devices_) {
        if (device->Dma() != nullptr && device->Dma()->Has(dma)) return device->Dma();
    }
    return nullptr;
}

// Keeps mutex_ during the mapping. A close must first take the board out of the table under the
// same lock, so it cannot tear the mapper down midway.
Status VfioPlatform::DmaContigBufLock(DeviceHandle handle, void** userAddress, uint32_t options,
                                      uint32_t size, Dma** dma) {
    std::lock_guard lock(mutex_);
    if (!driverOpen_) return Done(NotOpen());
    DevicePointer device = FindLocked(handle);
    if (!device) return STATUS_INVALID_PARAMETER;
    return Done(device->Dma()->LockContiguous(options, size, userAddress, dma));
}

Status VfioPlatform::DmaSgBufLock(DeviceHandle handle, void* address, uint32_t options,
                                  uint32_t size, Dma** dma) {
    std::lock_guard lock(mutex_);
    if (!driverOpen_) return Done(NotOpen());
    DevicePointer device = FindLocked(handle);
    if (!device) return STATUS_INVALID_PARAMETER;
    return Done(device->Dma()->LockScatterGather(address, options, size, dma));
}

Status VfioPlatform::DmaBufUnlock(Dma* dma) {
    std::lock_guard lock(mutex_);
    if (!driverOpen_) return Done(NotOpen());
    DmaMapper* mapper = MapperOfLocked(dma);
    if (mapper == nullptr) return STATUS_INVALID_PARAMETER;
    return Done(mapper->Unlock(dma));
}

Status VfioPlatform::DmaSyncCpu(Dma* dma) {
    {
        std::lock_guard lock(mutex_);
        if (MapperOfLocked(dma) == nullptr) return STATUS_INVALID_PARAMETER;
    }
    // The barrier uses nothing from the table, so it runs unlocked; the lookup only confirms that
    // an open board owns the buffer.
    DmaBarrier();
    return STATUS_SUCCESS;
}

// The barrier orders reads and writes alike, so one implementation serves both directions.
Status VfioPlatform::DmaSyncIo(Dma* dma) {
    return DmaSyncCpu(dma);
}

Status VfioPlatform::IntEnable(DeviceHandle handle, InterruptDispatcher dispatcher, void* context) {
    Status status;
    DevicePointer device = Find(handle, &status);
    if (!device) return status;
    return Done(device->EnableInterrupts(dispatcher, context));
}

// Runs without mutex_: stopping the interrupt thread while holding it could deadlock with a
// dispatcher that is waiting to enter the platform.
Status VfioPlatform::IntDisable(DeviceHandle handle) {
    Status status;
    DevicePointer device = Find(handle, &status);
    if (!device) return status;
    return Done(device->DisableInterrupts());
}

// Closing the driver empties the table, so a closed driver and an unknown handle both give false,
// with no text recorded.
bool VfioPlatform::IntIsEnabled(DeviceHandle handle) {
    DevicePointer device;
    {
        std::lock_guard lock(mutex_);
        device = FindLocked(handle);
    }
    return device && device->InterruptsEnabled();
}

// STATUS_INVALID_PARAMETER stands for an unknown handle as well as for a board whose interrupt is
// not enabled.
Status VfioPlatform::RaiseInterrupt(DeviceHandle handle) {
    Status status;
    DevicePointer device = Find(handle, &status);
    if (!device) return status;
    return Done(device->RaiseInterrupt());
}

}  // namespace vfio
