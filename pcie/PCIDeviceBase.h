#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kaldo {

// Physically contiguous DMA memory: where the CPU and where the device reach its aligned start.
struct ContiguousBuffer {
    uint64_t userAddress;
    uint64_t busAddress;
};

// One physically contiguous piece of a locked buffer, at most MAX_DMA_PAGE_LENGTH bytes.
struct DmaPage {
    uint64_t busAddress;
    uint64_t length;
    bool operator==(const DmaPage&) const = default;
};

// The PCIe DMA engine takes at most 255 pages of 4 KiB per descriptor.
constexpr uint64_t MAX_DMA_PAGE_LENGTH = 0xFF000;

// The board's PCIe function: BAR mappings, DMA memory locking and interrupt delivery. Components
// reach registers only through RegisterBlocks built on it.
class PCIDeviceBase {
public:
    using Handler = std::function<void()>;
    static constexpr unsigned INTERRUPT_LINES = 8;

    PCIDeviceBase() = default;
    PCIDeviceBase(const PCIDeviceBase&) = delete;
    PCIDeviceBase& operator=(const PCIDeviceBase&) = delete;
    virtual ~PCIDeviceBase() = default;

    virtual uint64_t GetBarAddress(unsigned bar) = 0;
    virtual void AddInterruptHandler(unsigned line, const Handler& handler) = 0;
    virtual void QueueInterruptCallback(unsigned line, const Handler& callback) = 0;
    virtual void ClearInterruptHandlers(unsigned line) = 0;
    virtual ContiguousBuffer LockContiguousBuffer(uint64_t size, uint64_t alignment) = 0;
    virtual std::vector<DmaPage> LockScatterGatherBuffer(void* address, uint64_t size,
                                                         bool isGpu) = 0;
    virtual void UnlockBuffer(void* address) = 0;
    // Bytes locked at start address `address`; 0 when nothing is locked there.
    virtual uint64_t LockedBytes(const void* address) const = 0;
    virtual void UnlockContiguousBuffer(uint64_t userAddress) = 0;
    virtual void SyncForCpu() = 0;
    virtual void SyncForIo() = 0;
    virtual void DisableInterrupts() = 0;
    virtual void EnableInterrupts() = 0;
    virtual std::string GetDriverVersion() = 0;

    // Frequency in Hz of the clock that times the FPGA's logic.
    const uint32_t clockFrequency = 125000000;
};

}  // namespace kaldo
