/*
 * Drives one board through the platform library's call table. The constructor opens the library if
 * this is the first device, then finds and opens the board and enables its interrupt; Close
 * releases the DMA locks, the interrupt and the handle. DMA locks are recorded in lockedBuffers
 * under the address the caller knows, and lookup, synchronisation and unlocking all work from that
 * record. The handler lists sit in a separately owned state with its own mutex, because the
 * platform's interrupt thread reads them through Dispatch.
 */
#include "pcie/PCIDevice.h"

#include <fmt/format.h>

#include <mutex>

#include "OstrelExceptions.h"
#include "pcie/DmaPageList.h"
#include "pcie/PlatformLibrary.h"

namespace kaldo {

namespace {

using namespace platform;

// Read and write access for the device, 64-bit bus addresses allowed.
constexpr uint32_t DMA_OPTIONS = DMA_TO_DEVICE | DMA_FROM_DEVICE | DMA_ALLOW_64BIT;
constexpr uint32_t DEBUG_OPTIONS = 0x21;  // the platform's default debug output
constexpr uint32_t DRIVER_OPTIONS = DRIVER_OPEN_USER | DRIVER_OPEN_CHECK_VERSION;
constexpr size_t VERSION_TEXT_SIZE = 128;

static_assert(DMA_PAGES == 1024 * 1024, "WD_DMA_PAGES not set to 1024*1024");

// Devices share the platform library: the first one built opens it, the last one destroyed
// closes it.
std::mutex deviceCountMutex;
// Guarded by deviceCountMutex. It includes a device that is still being constructed, so every
// failing path of the constructor has to take its own count back.
int deviceCount = 0;

[[noreturn]] void Fail(const std::string& text) {
    throw PCIDeviceException("PCIDeviceException: " + text);
}

void Check(Status status, const char* operation) {
    if (status != STATUS_SUCCESS) {
        Fail(fmt::format("{0}, status: {1:#x}, code {2}", operation, status,
                         Platform().StatusToText(status)));
    }
}

// The platform's lock calls take a 32-bit size. A larger request is refused because the cast would
// shorten it silently: 0x100000000 bytes would become 0.
uint32_t LockLength(uint64_t size) {
    if (size > UINT32_MAX) {
        Fail(fmt::format("DMA buffer of {} bytes exceeds the 32-bit lock length.", size));
    }
    return static_cast<uint32_t>(size);
}

}  // namespace

PCIDevice::PCIDevice(uint32_t vendorId, uint32_t deviceId, unsigned index,
                     std::shared_ptr<velor::Logger> logger)
    : logger(std::move(logger)) {
    // The parameter of the same name has been moved from, so the member must be reached through
    // `this`.
    this->logger->addAttribute(
        "DeviceId", fmt::format("PCIDevice: {0:#x}, {1:#x}, {2:#x}", vendorId, deviceId, index));
    api = &Platform();
    {
        std::lock_guard lock(deviceCountMutex);
        // The mutex stays held while the library opens, so a second device built at the same time
        // cannot go on to use it too early.
        if (deviceCount++ == 0) {
            try {
                if (api->SetDebugOptions(DEBUG_OPTIONS, nullptr) != STATUS_SUCCESS) {
                    Fail("Failed to initialize debug options for WDC library");
                }
                if (api->DriverOpen(DRIVER_OPTIONS) != STATUS_SUCCESS)
                    Fail("Failed to initialize the WDC library");
            } catch (...) {
                // With the count back at its old value, the next device built tries to open the
                // library again.
                --deviceCount;
                throw;
            }
        }
    }
    // The destructor does not run for an object whose constructor throws, so the handle and the
    // library count must be released here.
    try {
        Open(vendorId, deviceId, index);
        // A virtual call made during construction runs this class's version, even if a derived
        // class overrides it.
        EnableDeviceInterrupts();
    } catch (...) {
        try {
            Close();
        } catch (const PCIDeviceException& e) {
            // A failure while closing is only logged, so that the final `throw` passes on the
            // error that stopped the construction.
            this->logger->log(velor::FATAL,
                              fmt::format("Failed to Close PCI device: {}", e.what()));
        }
        std::lock_guard lock(deviceCountMutex);
        if (--deviceCount == 0) api->DriverClose();
        throw;
    }
    {
        // The interrupt is already enabled at this point. Until the lists exist, Dispatch finds a
        // null pointer and returns without calling anything.
        std::lock_guard lock(interrupt->mutex);
        interrupt->handlers = std::make_unique<HandlerLists>(INTERRUPT_LINES);
        interrupt->callbacks = std::make_unique<HandlerLists>(INTERRUPT_LINES);
    }
    this->logger->log(velor::DEBUG, "A handle to device properly initialized.");
}

PCIDevice::~PCIDevice() {
    logger->log(velor::DEBUG, "Calling destructor.");
    {
        // Waits for a dispatch in progress; from here on an interrupt invokes nothing.
        std::lock_guard lock(interrupt->mutex);
        interrupt->handlers.reset();
        interrupt->callbacks.reset();
    }
    // An exception leaving a destructor would end the process, so a failed close is logged
    // instead.
    try {
        Close();
    } catch (const std::exception& e) {
        logger->log(velor::FATAL, fmt::format("Failed to Close PCI device: {}", e.what()));
    }
    logger->log(velor::DEBUG, "Properly closed the device.");
    std::lock_guard lock(deviceCountMutex);
    // DriverClose runs under the mutex, so a device being built meanwhile waits and then opens the
    // library afresh.
    if (--deviceCount == 0) {
        const Status status = api->DriverClose();
        if (status != STATUS_SUCCESS) {
            logger->log(velor::FATAL,
                        fmt::format("Failed to uninit the WDC library: status: {0:#x}, code: {1}",
                                    status, api->StatusToText(status)));
        }
        logger->log(velor::DEBUG, "Uninitialized WDC library.");
    }
}

void PCIDevice::Open(uint32_t vendorId, uint32_t deviceId, unsigned index) {
    ScanResult scan{};
    Check(api->PciScanDevices(vendorId, deviceId, &scan), "Failed scanning the PCI bus");
    // `index` counts from 0 in scan order: with two boards found, 0 and 1 are accepted and 2
    // fails.
    if (scan.count == 0 || index >= scan.count) {
        Fail(
            fmt::format("No matching device was found for search criteria (Vendor ID {0:#x}, "
                        "Device ID {1:#x}, Idx {2:#x})",
                        vendorId, deviceId, index));
    }
    location = scan.slots[index];
    deviceInfo = DeviceInfo{};
    deviceInfo.slot = location;
    Check(api->PciGetDeviceInfo(&deviceInfo),
          "Failed retrieving the device's resources information.");
    for (uint32_t i = 0; i < deviceInfo.itemCount; ++i) {
        ResourceItem& item = deviceInfo.items[i];
        // The options must be set before PciDeviceOpen, which receives these same items.
        if (item.kind == ItemKind::Memory) item.options |= ITEM_DO_NOT_MAP_KERNEL;
        item.sharable = false;
    }
    // The member deviceInfo is passed because opening fills in the userAddress values that
    // GetBarAddress returns later. `this` becomes the context kept for the device.
    const Status status = api->PciDeviceOpen(&deviceHandle, &deviceInfo, this);
    if (status != STATUS_SUCCESS) {
        const std::string text =
            fmt::format("Failed opening a WDC device handle, code {0:#x}, status {1}.", status,
                        api->StatusToText(status));
        logger->log(velor::FATAL, text);
        Fail(text);  // the caller closes a handle that was returned nevertheless
    }
    // Set only after a successful open, whereas deviceHandle may hold a value even after a failed
    // one. RequireOpen therefore tests openHandle, and Close tests deviceHandle.
    openHandle = deviceHandle;
}

// A failed unlock (or interrupt disable) still ends with the interrupt disabled and the handle
// closed: left open, the platform would go on calling the dispatcher with this device, which is
// about to be freed. The first failure is thrown once the device is closed.
void PCIDevice::Close() {
    // Covers a constructor that failed before any handle was returned.
    if (deviceHandle == nullptr) return;
    std::string failure;
    auto attempt = [&failure](Status status, const char* operation) {
        try {
            Check(status, operation);
        } catch (const PCIDeviceException& e) {
            // The kept text already carries the exception prefix, which is why the end of Close
            // throws it directly and not through Fail.
            if (failure.empty()) failure = e.what();
        }
    };
    // An entry leaves the map whether or not its unlock succeeded, so one failure does not stop
    // the remaining buffers from being unlocked.
    for (auto it = lockedBuffers.begin(); it != lockedBuffers.end(); it = lockedBuffers.erase(it)) {
        attempt(api->DmaBufUnlock(it->second.dma), "Failed unlocking DMA buffer.");
    }
    const DeviceHandle handle = deviceHandle;
    if (api->IntIsEnabled(handle)) attempt(api->IntDisable(handle), "Failed disabling interrupts.");
    Check(api->PciDeviceClose(handle), "Failed closing a WDC device handle.");
    deviceHandle = nullptr;
    openHandle = nullptr;
    if (!failure.empty()) throw PCIDeviceException(failure);
}

void PCIDevice::RequireOpen() const {
    if (openHandle == nullptr) Fail("PCI Device not opened.");
}

// Returns 0 both when the device is not open and when it has no memory item with that BAR number;
// callers must treat 0 as no mapping.
uint64_t PCIDevice::GetBarAddress(unsigned bar) {
    if (openHandle == nullptr) return 0;
    for (uint32_t i = 0; i < deviceInfo.itemCount; ++i) {
        const ResourceItem& item = deviceInfo.items[i];
        if (item.kind == ItemKind::Memory && item.bar == bar) return item.userAddress;
    }
    return 0;
}

void PCIDevice::AddInterruptHandler(unsigned line, const Handler& handler) {
    std::lock_guard lock(interrupt->mutex);
    // The lists are null once destruction has begun. A registration then, or one for a line of 8
    // or more, is dropped without an error.
    if (interrupt->handlers && line < INTERRUPT_LINES)
        (*interrupt->handlers)[line].push_back(handler);
}

void PCIDevice::QueueInterruptCallback(unsigned line, const Handler& callback) {
    std::lock_guard lock(interrupt->mutex);
    if (interrupt->callbacks && line < INTERRUPT_LINES)
        (*interrupt->callbacks)[line].push_back(callback);
}

void PCIDevice::ClearInterruptHandlers(unsigned line) {
    std::lock_guard lock(interrupt->mutex);
    // Both lists are created and reset together under this mutex, so testing one covers the other.
    if (interrupt->handlers && line < INTERRUPT_LINES) {
        (*interrupt->handlers)[line].clear();
        (*interrupt->callbacks)[line].clear();
    }
}

// Runs on the platform's interrupt thread. Holding the lock for the whole dispatch means that
// once ClearInterruptHandlers returns on another thread, no handler of the old list still runs.
// The device is not touched once the handlers have run: one of them may have destroyed it.
void PCIDevice::Dispatch(void* context) {
    // Declared before the lock so that it is destroyed after it: the mutex is released while
    // something still owns it.
    const std::shared_ptr<InterruptState> state = static_cast<PCIDevice*>(context)->interrupt;
    std::lock_guard lock(state->mutex);
    if (!state->handlers) return;
    const std::vector<Handler> line0 = (*state->handlers)[0];
    for (const Handler& handler : line0) handler();
}

ContiguousBuffer PCIDevice::LockContiguousBuffer(uint64_t size, uint64_t alignment) {
    RequireOpen();
    if (alignment == 0) Fail("DMA buffer alignment must not be 0.");
    // The start handed out lies 1 to `alignment` bytes past the raw start, and the extra room
    // keeps `size` bytes available behind it.
    const uint32_t length = LockLength(size + 2 * alignment);
    void* user = nullptr;
    Dma* dma = nullptr;
    Check(api->DmaContigBufLock(deviceHandle, &user, DMA_OPTIONS, length, &dma),
          "Failed locking a contiguous DMA buffer.");
    const uint64_t raw = reinterpret_cast<uint64_t>(user);
    // Rounds to the next multiple strictly above the raw address. With an alignment of 0x1000,
    // both 0x5010 and 0x5000 become 0x6000.
    ContiguousBuffer buffer{alignment * (raw / alignment + 1),
                            alignment * (dma->pages[0].busAddress / alignment + 1)};
    // The key is the aligned address the caller receives, which is the one to pass when unlocking.
    // The length is the requested size without the padding.
    lockedBuffers[buffer.userAddress] = LockedBuffer{dma, {}, size};
    return buffer;
}

std::vector<DmaPage> PCIDevice::LockScatterGatherBuffer(void* address, uint64_t size, bool isGpu) {
    if (isGpu) Fail("RDMA is not supported on Windows platform.");
    const auto key = reinterpret_cast<uint64_t>(address);
    // Locking the same start again makes no second platform lock and keeps no count, so a single
    // unlock releases it for every user. A shorter request gets the whole recorded list: after
    // locking 8192 bytes, asking for 4096 returns the pages of all 8192.
    if (auto it = lockedBuffers.find(key); it != lockedBuffers.end()) {
        // The recorded pages end where the first lock ended: a longer request would reach
        // memory that is not pinned, or silently be cut to the first lock's length.
        if (size > it->second.length) {
            Fail(fmt::format("DMA buffer {:#x} is locked with {} bytes; {} bytes do not fit in it.",
                             key, it->second.length, size));
        }
        return it->second.pages;
    }
    RequireOpen();
    const uint32_t length = LockLength(size);
    Dma* dma = nullptr;
    Check(api->DmaSgBufLock(deviceHandle, address, DMA_OPTIONS, length, &dma),
          "Failed locking a scatter-gather DMA buffer.");
    LockedBuffer& record = lockedBuffers[key] = LockedBuffer{dma, BuildPageList(*dma), size};
    return record.pages;
}

// An address with no record is ignored. The record is erased only after the platform has unlocked
// the buffer, so after a failure the call can be repeated, and Close will still try it.
void PCIDevice::Unlock(uint64_t address) {
    auto it = lockedBuffers.find(address);
    if (it == lockedBuffers.end()) return;
    Check(api->DmaBufUnlock(it->second.dma), "Failed unlocking DMA buffer.");
    lockedBuffers.erase(it);
}

void PCIDevice::UnlockBuffer(void* address) {
    Unlock(reinterpret_cast<uint64_t>(address));
}

// Only the exact start address matches; an address inside a locked buffer gives 0.
uint64_t PCIDevice::LockedBytes(const void* address) const {
    const auto it = lockedBuffers.find(reinterpret_cast<uint64_t>(address));
    return it != lockedBuffers.end() ? it->second.length : 0;
}

void PCIDevice::UnlockContiguousBuffer(uint64_t userAddress) {
    Unlock(userAddress);
}

// Goes over every recorded lock, contiguous and scatter-gather alike, so its cost grows with the
// number of locked buffers.
void PCIDevice::SyncForCpu() {
    for (auto& [address, buffer] : lockedBuffers) api->DmaSyncCpu(buffer.dma);
}

void PCIDevice::SyncForIo() {
    for (auto& [address, buffer] : lockedBuffers) api->DmaSyncIo(buffer.dma);
}

// The interrupt is on from opening to closing; the module's switches change nothing here.
void PCIDevice::DisableInterrupts() {}

void PCIDevice::EnableInterrupts() {}

std::string PCIDevice::GetDriverVersion() {
    // The text is only logged. Callers get the number in decimal, so a version of 1520 is returned
    // as "1520".
    char text[VERSION_TEXT_SIZE] = {};
    uint32_t version = 0;
    Check(api->Version(text, sizeof text, &version), "Failed reading driver version.");
    logger->log(velor::DEBUG, fmt::format("Using driver {}", text));
    return std::to_string(version);
}

// Enabling twice is an error, not a no-op. The context must be this PCIDevice pointer, since
// Dispatch casts it back to that type.
void PCIDevice::EnableDeviceInterrupts() {
    RequireOpen();
    if (api->IntIsEnabled(deviceHandle)) Fail("Interrupts are already enabled.");
    Check(api->IntEnable(deviceHandle, &PCIDevice::Dispatch, this), "Failed enabling interrupts.");
}

// Unlike DisableInterrupts, this really stops delivery, and it throws if delivery is already off.
// Close asks for the current state first, so closing afterwards still works.
void PCIDevice::DisableDeviceInterrupts() {
    RequireOpen();
    if (!api->IntIsEnabled(deviceHandle)) Fail("Interrupts are already disabled.");
    Check(api->IntDisable(deviceHandle), "Failed disabling interrupts.");
}

}  // namespace kaldo
