#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "pcie/Platform.h"
#include "vfio/IovaAllocator.h"
#include "vfio/Kernel.h"
#include "vfio/Status.h"

namespace vfio {

// Host memory that one board reaches by DMA through its IOMMU domain (the VFIO container). A lock
// maps the buffer's pages at IO virtual addresses from the domain's allocator
// (VFIO_IOMMU_MAP_DMA, which also pins them); its page list is those IOVA runs, usually a single
// one, since the IOMMU makes scattered host pages contiguous for the board.
class DmaMapper {
public:
    DmaMapper(Kernel& kernel, int container, IovaAllocator allocator);
    ~DmaMapper();
    DmaMapper(const DmaMapper&) = delete;
    DmaMapper& operator=(const DmaMapper&) = delete;

    // A zeroed, page-aligned buffer of its own, mapped as one run.
    Outcome LockContiguous(uint32_t options, uint32_t size, void** userAddress,
                           platform::Dma** dma);
    // The caller's buffer, mapped as one run where one is free, else as several.
    Outcome LockScatterGather(void* address, uint32_t options, uint32_t size, platform::Dma** dma);
    // Unmaps and forgets a lock. A lock the IOMMU fails to unmap is kept (its memory and IO
    // addresses may still be in the board's reach) and unmapped again at the next attempt.
    Outcome Unlock(platform::Dma* dma);
    bool Has(const platform::Dma* dma) const { return locks_.count(dma) != 0; }
    size_t Count() const { return locks_.size(); }
    // Unmaps every lock, as far as the IOMMU lets it. Locks it refused stay, with their memory,
    // until this mapper is destroyed, which must wait until the container is closed (closing
    // it drops every mapping).
    void UnmapAll();
    const IovaAllocator& Allocator() const { return allocator_; }

private:
    struct Lock;

    Outcome Map(Lock& lock, uint8_t* host, uint32_t flags);
    Outcome UnmapRuns(Lock& lock);
    Outcome Record(std::unique_ptr<Lock> lock, platform::Dma** dma);

    Kernel& kernel_;
    int container_;
    IovaAllocator allocator_;
    std::map<const platform::Dma*, std::unique_ptr<Lock>> locks_;
};

}  // namespace vfio
