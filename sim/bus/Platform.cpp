// The platform API on the simulated bus.

#include "pcie/Platform.h"

#include <cstdio>
#include <mutex>

#include "datapath/PCIDMARegisters.h"
#include "module/BoardMap.h"
#include "sim/board/BoardModel.h"
#include "sim/board/cores/PCIDMA.h"
#include "sim/bus/BusState.h"
#include "sim/bus/TrapHandler.h"

namespace platform {

namespace {

using sim::BoardModel;
using sim::BusState;
using sim::Call;

constexpr uint32_t DRIVER_OPTIONS_ALL = DRIVER_OPEN_USER | DRIVER_OPEN_CHECK_VERSION;
constexpr uint32_t INTERRUPT_VECTOR_BASE = 32;          // interrupt item: the board's vector
constexpr uint64_t BAR_BUS_BASE = 0xC000000000;         // bus addresses of the boards' BARs
constexpr uint64_t BAR_BUS_STRIDE = uint64_t{1} << 32;  // each board's BARs in their own 4 GiB
constexpr uint32_t ITEMS = 3;                           // BAR 0, BAR 4, the interrupt

// The common start of a call: an injected failure fires first; every call but the driver's own
// set-up needs the driver open, as a kernel driver's user library does.
bool Refused(BusState& bus, Call call, bool needsDriver, Status* status) {
    if (bus.faults.Take(call, status)) return true;
    if (needsDriver && !bus.driverOpen) {
        *status = STATUS_DEVICE_ERROR;
        return true;
    }
    return false;
}

ResourceItem Item(ItemKind kind, uint32_t bar, uint64_t physical, uint64_t length) {
    return ResourceItem{kind, bar, physical, length, 0, 0, false};
}

// A board's resources: BAR 0 and BAR 4 at their bus addresses, and its interrupt.
void Describe(uint32_t index, DeviceInfo* info) {
    const uint64_t dmaBar = BAR_BUS_BASE + index * BAR_BUS_STRIDE;
    const uint64_t bar = dmaBar + BoardModel::BAR_SIZE;
    info->itemCount = ITEMS;
    info->items[0] =
        Item(ItemKind::Memory, kaldo::board::DMA_BAR, dmaBar, BoardModel::DMA_BAR_SIZE);
    info->items[1] = Item(ItemKind::Memory, kaldo::board::BAR, bar, BoardModel::BAR_SIZE);
    info->items[2] = Item(ItemKind::Interrupt, 0, INTERRUPT_VECTOR_BASE + index, 0);
}

// Fills in where each memory item is mapped. False when an item names a BAR the board lacks.
bool MapItems(BoardModel& board, DeviceInfo* info) {
    if (info->itemCount > MAX_ITEMS) return false;
    for (uint32_t i = 0; i < info->itemCount; ++i) {
        ResourceItem& item = info->items[i];
        if (item.kind != ItemKind::Memory) continue;
        sim::BarMapping* mapping = board.Mapping(item.bar);
        if (mapping == nullptr) return false;
        item.userAddress = reinterpret_cast<uint64_t>(mapping->Host());
    }
    return true;
}

}  // namespace

Status SetDebugOptions(uint32_t options, const char* file) {
    (void)file;  // the simulated bus writes no debug output
    BusState& bus = BusState::Get();
    std::lock_guard lock(bus.Mutex());
    Status status;
    if (Refused(bus, Call::SetDebugOptions, false, &status)) return status;
    bus.debugOptions = options;
    return STATUS_SUCCESS;
}

Status DriverOpen(uint32_t options) {
    BusState& bus = BusState::Get();
    std::lock_guard lock(bus.Mutex());
    Status status;
    if (Refused(bus, Call::DriverOpen, false, &status)) return status;
    if ((options & ~DRIVER_OPTIONS_ALL) != 0) return STATUS_INVALID_PARAMETER;
    // Settings from outside that could not be taken: the program must not run on a board it did
    // not ask for.
    if (!bus.configError.empty()) {
        std::fprintf(stderr, "sim: %s\n", bus.configError.c_str());
        return STATUS_INVALID_PARAMETER;
    }
    bus.driverOpen = true;
    return STATUS_SUCCESS;
}

Status DriverClose() {
    BusState& bus = BusState::Get();
    std::lock_guard lock(bus.Mutex());
    Status status;
    if (Refused(bus, Call::DriverClose, true, &status)) return status;
    bus.driverOpen = false;
    return STATUS_SUCCESS;
}

Status Version(char* text, size_t textSize, uint32_t* version) {
    BusState& bus = BusState::Get();
    std::lock_guard lock(bus.Mutex());
    Status status;
    if (Refused(bus, Call::Version, false, &status)) return status;
    if (text == nullptr || textSize == 0 || version == nullptr) return STATUS_INVALID_PARAMETER;
    const int length = std::snprintf(text, textSize, "Simulated PCI bus %u", bus.version);
    if (length < 0 || static_cast<size_t>(length) >= textSize) return STATUS_INSUFFICIENT_RESOURCES;
    *version = bus.version;
    return STATUS_SUCCESS;
}

const char* StatusToText(Status status) {
    const char* name = CommonStatusName(status);
    return name != nullptr ? name : "Unknown status";
}

Status PciScanDevices(uint32_t vendorId, uint32_t deviceId, ScanResult* result) {
    BusState& bus = BusState::Get();
    std::lock_guard lock(bus.Mutex());
    Status status;
    if (Refused(bus, Call::PciScanDevices, true, &status)) return status;
    if (result == nullptr) return STATUS_INVALID_PARAMETER;
    result->count = 0;
    if (vendorId != kaldo::board::VENDOR_ID || deviceId != kaldo::board::DEVICE_ID)
        return STATUS_SUCCESS;
    for (uint32_t index = 0; index < bus.BoardCount(); ++index) {
        result->slots[result->count++] = BusState::SlotOf(index);
    }
    return STATUS_SUCCESS;
}

Status PciGetDeviceInfo(DeviceInfo* info) {
    BusState& bus = BusState::Get();
    std::lock_guard lock(bus.Mutex());
    Status status;
    if (Refused(bus, Call::PciGetDeviceInfo, true, &status)) return status;
    if (info == nullptr) return STATUS_INVALID_PARAMETER;
    BoardModel* board = bus.BoardAt(info->slot);
    if (board == nullptr) return STATUS_NOT_FOUND;
    Describe(board->Index(), info);
    return STATUS_SUCCESS;
}

Status PciDeviceOpen(DeviceHandle* handle, DeviceInfo* info, void* context) {
    (void)context;  // the dispatcher gets its own context from IntEnable
    BusState& bus = BusState::Get();
    std::lock_guard lock(bus.Mutex());
    if (handle != nullptr) *handle = nullptr;
    Status injected = STATUS_SUCCESS;
    if (bus.faults.Take(Call::PciDeviceOpen, &injected) && !bus.openFailureReturnsHandle)
        return injected;
    if (!bus.driverOpen) return injected != STATUS_SUCCESS ? injected : STATUS_DEVICE_ERROR;
    if (handle == nullptr || info == nullptr) return STATUS_INVALID_PARAMETER;
    BoardModel* board = bus.BoardAt(info->slot);
    if (board == nullptr) return STATUS_NOT_FOUND;
    if (board->open) return STATUS_RESOURCE_BUSY;
    if (!MapItems(*board, info)) return STATUS_INVALID_PARAMETER;
    // Register accesses through the mapping need our fault handler; without it the first one
    // would end the process far from the cause.
    if (!sim::TrapHandler::CheckInstalled()) return STATUS_DEVICE_ERROR;
    board->OpenHostViews();
    board->open = true;
    board->Activity().Start();  // the board works by itself while its device is open
    *handle = board;
    return injected;
}

Status PciDeviceClose(DeviceHandle handle) {
    BusState& bus = BusState::Get();
    BoardModel* board;
    {
        std::lock_guard lock(bus.Mutex());
        Status status;
        if (Refused(bus, Call::PciDeviceClose, true, &status)) return status;
        board = bus.OpenBoard(handle);
        if (board == nullptr) return STATUS_INVALID_PARAMETER;
    }
    // Waits for a delivery in progress, outside the bus lock: the dispatcher may call the bus.
    board->Interrupts().Disable();
    board->Activity().Stop();
    // Closing takes the engine's bus mastering away: what it still had queued is dropped.
    board->Find<sim::PCIDMA>(kaldo::board::DMA_BAR, kaldo::pcidma::WR_TABLE_LO).DropQueue();
    std::lock_guard lock(bus.Mutex());
    bus.dma.UnlockAll(board);
    board->CloseHostViews();
    board->open = false;
    return STATUS_SUCCESS;
}

Status DmaContigBufLock(DeviceHandle handle, void** userAddress, uint32_t options, uint32_t size,
                        Dma** dma) {
    BusState& bus = BusState::Get();
    std::lock_guard lock(bus.Mutex());
    Status status;
    if (Refused(bus, Call::DmaContigBufLock, true, &status)) return status;
    BoardModel* board = bus.OpenBoard(handle);
    if (board == nullptr || userAddress == nullptr || dma == nullptr)
        return STATUS_INVALID_PARAMETER;
    status = bus.dma.LockContiguous(board, options, size, userAddress, dma);
    if (status != STATUS_SUCCESS) return status;
    bus.lastContigLockSize = size;
    bus.lastContigLockPointer = *userAddress;
    bus.lastLockOptions = options;
    return STATUS_SUCCESS;
}

Status DmaSgBufLock(DeviceHandle handle, void* address, uint32_t options, uint32_t size,
                    Dma** dma) {
    BusState& bus = BusState::Get();
    std::lock_guard lock(bus.Mutex());
    Status status;
    if (Refused(bus, Call::DmaSgBufLock, true, &status)) return status;
    BoardModel* board = bus.OpenBoard(handle);
    if (board == nullptr || dma == nullptr) return STATUS_INVALID_PARAMETER;
    status = bus.dma.LockScatterGather(board, address, options, size, dma);
    if (status == STATUS_SUCCESS) bus.lastLockOptions = options;
    return status;
}

Status DmaBufUnlock(Dma* dma) {
    BusState& bus = BusState::Get();
    std::lock_guard lock(bus.Mutex());
    Status status;
    if (Refused(bus, Call::DmaBufUnlock, true, &status)) return status;
    return bus.dma.Unlock(dma);
}

Status DmaSyncCpu(Dma* dma) {
    BusState& bus = BusState::Get();
    std::lock_guard lock(bus.Mutex());
    if (!bus.dma.Has(dma)) return STATUS_INVALID_PARAMETER;
    ++bus.cpuSyncs;  // host memory is coherent: nothing to flush
    return STATUS_SUCCESS;
}

Status DmaSyncIo(Dma* dma) {
    BusState& bus = BusState::Get();
    std::lock_guard lock(bus.Mutex());
    if (!bus.dma.Has(dma)) return STATUS_INVALID_PARAMETER;
    ++bus.ioSyncs;
    return STATUS_SUCCESS;
}

Status IntEnable(DeviceHandle handle, InterruptDispatcher dispatcher, void* context) {
    BusState& bus = BusState::Get();
    std::lock_guard lock(bus.Mutex());
    Status status;
    if (Refused(bus, Call::IntEnable, true, &status)) return status;
    BoardModel* board = bus.OpenBoard(handle);
    if (board == nullptr || dispatcher == nullptr) return STATUS_INVALID_PARAMETER;
    return board->Interrupts().Enable(dispatcher, context) ? STATUS_SUCCESS : STATUS_RESOURCE_BUSY;
}

Status IntDisable(DeviceHandle handle) {
    BusState& bus = BusState::Get();
    BoardModel* board;
    {
        std::lock_guard lock(bus.Mutex());
        Status status;
        if (Refused(bus, Call::IntDisable, true, &status)) return status;
        board = bus.OpenBoard(handle);
        if (board == nullptr) return STATUS_INVALID_PARAMETER;
    }
    // Waits for a delivery in progress, outside the bus lock: the dispatcher may call the bus.
    return board->Interrupts().Disable() ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
}

bool IntIsEnabled(DeviceHandle handle) {
    BusState& bus = BusState::Get();
    std::lock_guard lock(bus.Mutex());
    BoardModel* board = bus.OpenBoard(handle);
    return board != nullptr && board->Interrupts().Enabled();
}

}  // namespace platform
