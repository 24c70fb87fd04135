#include "vfio/IommuInfo.h"

#include <linux/vfio.h>
#include <unistd.h>

#include <algorithm>

namespace vfio {

namespace {

// IO virtual addresses when the kernel reports no ranges: below the x86 interrupt window at
// 0xFEE00000, and from 4 GiB up to the 39 bits that every IOMMU translates. The first MiB is
// left out, so no buffer ever sits at bus address 0.
constexpr uint64_t IOVA_FLOOR = uint64_t{1} << 20;
constexpr uint64_t INTERRUPT_WINDOW = 0xFEE00000;
constexpr uint64_t FOUR_GIB = uint64_t{1} << 32;
constexpr uint64_t IOVA_CEILING_DEFAULT = uint64_t{1} << 39;
constexpr uint64_t IOVA_CEILING = uint64_t{1} << 48;

uint64_t HostPage() {
    return static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

// The ranges of the IOVA range capability, in a second VFIO_IOMMU_GET_INFO with room for the
// capabilities (`size` bytes, as the first call asked for).
std::vector<IovaAllocator::Run> ReadIovaRanges(Kernel& kernel, int container, uint32_t size) {
    std::vector<uint64_t> buffer((size + 7) / 8);
    auto* info = reinterpret_cast<vfio_iommu_type1_info*>(buffer.data());
    info->argsz = size;
    if (kernel.Ioctl(container, VFIO_IOMMU_GET_INFO, info) != 0) return {};
    const auto* bytes = reinterpret_cast<const uint8_t*>(buffer.data());
    std::vector<IovaAllocator::Run> ranges;
    for (uint32_t at = info->cap_offset; at != 0 && at + sizeof(vfio_info_cap_header) <= size;) {
        const auto* cap = reinterpret_cast<const vfio_info_cap_header*>(bytes + at);
        if (cap->id == VFIO_IOMMU_TYPE1_INFO_CAP_IOVA_RANGE) {
            const auto* list = reinterpret_cast<const vfio_iommu_type1_info_cap_iova_range*>(cap);
            for (uint32_t i = 0; i < list->nr_iovas; ++i) {
                if (at + sizeof *list + (i + 1) * sizeof(vfio_iova_range) > size) break;
                const vfio_iova_range& range = list->iova_ranges[i];
                if (range.end >= range.start && range.end < IOVA_CEILING)
                    ranges.push_back({range.start, range.end - range.start + 1});
                else if (range.start < IOVA_CEILING)
                    ranges.push_back({range.start, IOVA_CEILING - range.start});
            }
        }
        if (cap->next <= at) break;
        at = cap->next;
    }
    return ranges;
}

}  // namespace

// The IOMMU page size and the IO virtual address ranges it accepts, as the container reports
// them (VFIO_IOMMU_GET_INFO and its IOVA range capability).
IovaAllocator IommuAllocator(Kernel& kernel, int container) {
    uint64_t page = HostPage();
    std::vector<IovaAllocator::Run> ranges;
    vfio_iommu_type1_info header{};
    header.argsz = sizeof header;
    if (kernel.Ioctl(container, VFIO_IOMMU_GET_INFO, &header) == 0) {
        if ((header.flags & VFIO_IOMMU_INFO_PGSIZES) != 0 && header.iova_pgsizes != 0)
            page = std::max<uint64_t>(page, header.iova_pgsizes & -header.iova_pgsizes);
        if ((header.flags & VFIO_IOMMU_INFO_CAPS) != 0 && header.argsz > sizeof header)
            ranges = ReadIovaRanges(kernel, container, header.argsz);
    }
    if (ranges.empty()) {
        ranges = {{0, INTERRUPT_WINDOW}, {FOUR_GIB, IOVA_CEILING_DEFAULT - FOUR_GIB}};
    }
    for (auto& range : ranges) {
        const uint64_t start = std::max(range.start, IOVA_FLOOR);
        const uint64_t end = std::min(range.start + range.length, IOVA_CEILING);
        range = end > start ? IovaAllocator::Run{start, end - start} : IovaAllocator::Run{0, 0};
    }
    return IovaAllocator(ranges, page);
}

}  // namespace vfio
