#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "Logger.h"
#include "pcie/PCIDeviceBase.h"
#include "pcie/Platform.h"

namespace kaldo {

// The board's PCIe function reached through the PCI platform API: scans for the board, opens it,
// maps its memory BARs, locks DMA memory and installs the interrupt dispatcher. Interrupt delivery
// is on from opening to closing.
class PCIDevice : public PCIDeviceBase {
public:
    PCIDevice(uint32_t vendorId, uint32_t deviceId, unsigned index,
              std::shared_ptr<velor::Logger> logger);
    ~PCIDevice() override;

    uint64_t GetBarAddress(unsigned bar) override;
    void AddInterruptHandler(unsigned line, const Handler& handler) override;
    void QueueInterruptCallback(unsigned line, const Handler& callback) override;
    void ClearInterruptHandlers(unsigned line) override;
    ContiguousBuffer LockContiguousBuffer(uint64_t size, uint64_t alignment) override;
    std::vector<DmaPage> LockScatterGatherBuffer(void* address, uint64_t size, bool isGpu) override;
    void UnlockBuffer(void* address) override;
    uint64_t LockedBytes(const void* address) const override;
    void UnlockContiguousBuffer(uint64_t userAddress) override;
    void SyncForCpu() override;
    void SyncForIo() override;
    void DisableInterrupts() override;
    void EnableInterrupts() override;
    std::string GetDriverVersion() override;

    virtual void EnableDeviceInterrupts();
    virtual void DisableDeviceInterrupts();

private:
    struct LockedBuffer {
        platform::Dma* dma;
        std::vector<DmaPage> pages;  // empty for a contiguous buffer
        uint64_t length = 0;         // bytes locked
    };
    using HandlerLists = std::vector<std::vector<Handler>>;

    void Open(uint32_t vendorId, uint32_t deviceId, unsigned index);
    void Close();
    void Unlock(uint64_t address);
    void RequireOpen() const;
    static void Dispatch(void* context);

    const platform::Api* api = nullptr;  // the platform library's calls
    platform::DeviceInfo deviceInfo{};
    platform::PciSlot location{};
    platform::DeviceHandle deviceHandle = nullptr;
    platform::DeviceHandle openHandle = nullptr;
    std::map<uint64_t, LockedBuffer> lockedBuffers;
    // Handler lists and callback queues are shared with the interrupt thread. The recursive lock
    // lets a handler change the lists on the interrupt thread itself; dispatch walks a copy. A
    // handler may even destroy the device (a host deleting its module from a callback): dispatch
    // holds its own reference to this state, so the lock it holds outlives the device.
    struct InterruptState {
        std::recursive_mutex mutex;
        std::unique_ptr<HandlerLists> handlers;
        std::unique_ptr<HandlerLists> callbacks;
    };
    const std::shared_ptr<InterruptState> interrupt = std::make_shared<InterruptState>();
    std::shared_ptr<velor::Logger> logger;
};

}  // namespace kaldo
