#pragma once

// The simulated PCI bus: the test and tool API of the simulated board. Not part of the product
// libraries. The driver reaches the same boards through the platform API (pcie/Platform.h).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pcie/Platform.h"
#include "sim/bus/SimExport.h"

namespace sim {

// One register access seen by the bus on a trapped register page.
struct Access {
    uint32_t board;   // board index on the bus
    uint32_t bar;     // BAR number
    uint64_t offset;  // byte offset from the start of the BAR
    bool write;
    uint8_t width;    // bytes: 4, or 2 for the one 16-bit store
    uint32_t value;   // value read or written
    uint64_t thread;  // id of the thread that made the access (gettid)
    bool byBoard;     // the board's own access (the sequencer replaying a transfer program)
};

// Platform calls whose failure can be injected. IntDisable stays last: the fault table is sized by
// it.
enum class Call {
    SetDebugOptions,
    DriverOpen,
    DriverClose,
    Version,
    PciScanDevices,
    PciGetDeviceInfo,
    PciDeviceOpen,
    PciDeviceClose,
    DmaContigBufLock,
    DmaSgBufLock,
    DmaBufUnlock,
    IntEnable,
    IntDisable,
};

// How scatter-gather locks cut host memory into physically contiguous runs.
enum class Fragmentation { OneRun, EveryPage, Random };

class Board;

class SIM_EXPORT Bus {
public:
    static Bus& Instance();

    // Replaces the boards with `count` healthy boards at indexes 0..count-1 and resets every
    // setting below to its default. No device may be open (std::logic_error otherwise); at most
    // platform::MAX_SCAN_DEVICES boards (std::invalid_argument otherwise). With no call at all the
    // bus holds one healthy board.
    void Configure(size_t count);
    size_t BoardCount() const;
    Board& GetBoard(size_t index);  // std::out_of_range for an index with no board

    void SetDriverVersion(uint32_t version);  // default 1450
    // The next `Call` fails once with `status` (and the fault records that it fired). Arming a
    // call again clears its fired record; STATUS_SUCCESS disarms it.
    void FailNext(Call call, platform::Status status = platform::STATUS_DEVICE_ERROR);
    bool FaultFired(Call call) const;
    // When set, an injected PciDeviceOpen failure still opens the board and hands out its handle,
    // as a driver may do; the caller must close it. Default: no handle.
    void SetOpenFailureReturnsHandle(bool returnsHandle);
    // DmaContigBufLock: the size the caller asked for and the raw user pointer of the last lock.
    uint32_t LastContigLockSize() const;
    void* LastContigLockPointer() const;
    // DMA options of the last contiguous or scatter-gather lock.
    uint32_t LastLockOptions() const;
    void SetFragmentation(Fragmentation mode, uint32_t seed = 1);

    // State the tests check.
    bool DriverOpen() const;
    uint32_t DebugOptions() const;  // options of the last SetDebugOptions
    size_t OpenDevices() const;
    size_t LockedBuffers() const;
    // Locks (the driver's and the host's) that cover any byte of [address, address + length).
    size_t LocksOverlapping(const void* address, size_t length) const;
    bool InterruptsEnabled(size_t board) const;
    size_t CpuSyncs() const;  // DmaSyncCpu calls on locked buffers
    size_t IoSyncs() const;   // DmaSyncIo calls on locked buffers

    // Trapped register accesses, oldest first, across all boards. The log keeps the latest 2^20
    // accesses; LostAccesses counts the older ones it dropped since the last clear.
    std::vector<Access> Accesses() const;
    void ClearAccesses();
    uint64_t LostAccesses() const;

    // Host address of a bus address given out by a DMA lock; nullptr when unknown or when the
    // range leaves the physically contiguous run it starts in.
    void* BusToHost(uint64_t busAddress, size_t length) const;
};

}  // namespace sim
