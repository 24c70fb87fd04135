#pragma once

#include "vfio/IovaAllocator.h"
#include "vfio/Kernel.h"

namespace vfio {

// The IO virtual addresses of a type-1 container whose IOMMU is set: its page size and the
// ranges it accepts (VFIO_IOMMU_GET_INFO with its IOVA range capability), kept to the first
// 256 TiB and clear of the first MiB; where the kernel reports no ranges, the usual ones of x86.
IovaAllocator IommuAllocator(Kernel& kernel, int container);

}  // namespace vfio
