#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <shared_mutex>

#include "pcie/Platform.h"
#include "sim/bus/BusAddressSpace.h"
#include "sim/bus/SimBus.h"

namespace sim {

// Host memory locked for the boards' DMA: contiguous buffers that the bus allocates and
// scatter-gather locks of the caller's memory, each with its page array of physically contiguous
// runs at simulated bus addresses. Bus addresses translate back to host memory for the boards'
// DMA engines, only inside locked bytes.
class DmaMemory {
public:
    DmaMemory();
    ~DmaMemory();

    platform::Status LockContiguous(const void* owner, uint32_t options, uint32_t size,
                                    void** userAddress, platform::Dma** dma);
    platform::Status LockScatterGather(const void* owner, void* address, uint32_t options,
                                       uint32_t size, platform::Dma** dma);
    platform::Status Unlock(platform::Dma* dma);
    void UnlockAll(const void* owner);
    bool Has(const platform::Dma* dma) const;
    size_t Count() const;
    // Locks whose host memory overlaps [address, address + length).
    size_t CountOverlapping(const void* address, size_t length) const;

    void SetFragmentation(Fragmentation mode, uint32_t seed);
    void* BusToHost(uint64_t busAddress, size_t length) const;
    // Calls `use` with the host memory of a bus address range while the range stays locked: an
    // unlock waits until `use` has returned. False (and no call) when the range is not locked.
    // Board DMA engines reach host memory only this way, never through a pointer kept past it.
    template <class Use>
    bool WithHost(uint64_t busAddress, size_t length, Use&& use) const {
        std::shared_lock lock(mutex_);
        void* host = TranslateLocked(busAddress, length);
        if (host == nullptr) return false;
        use(host);
        return true;
    }

private:
    struct Lock;
    struct Run {
        uint8_t* host;
        uint64_t length;
    };

    BusAddressSpace& SpaceFor(uint32_t options);
    platform::Status Record(std::unique_ptr<Lock> lock, const std::vector<uint64_t>& runPages,
                            uint8_t* host, uint64_t pageOffset, platform::Dma** dma);
    void Forget(const Lock& lock);
    void* TranslateLocked(uint64_t busAddress, size_t length) const;

    mutable std::shared_mutex mutex_;  // shared while an engine copies, exclusive to change
    std::map<const platform::Dma*, std::unique_ptr<Lock>> locks_;
    std::map<uint64_t, Run> runs_;  // by bus address of the first byte
    BusAddressSpace low_;           // for devices limited to 32-bit bus addresses
    BusAddressSpace high_;          // above 4 GiB, so truncated bus addresses show
    Fragmentation fragmentation_ = Fragmentation::OneRun;
    std::mt19937 random_;
};

}  // namespace sim
