/*
 * Answers the platform's system calls from plain fields and maps, so VFIO code can run without a
 * board. Open, Close, Ioctl, Map, Unmap, ReadAt and WriteAt take the mutex, check the descriptor
 * or address against what was handed out, and then act on the simulated state. Calls that can be
 * made to fail go through Failing first, which logs them and applies any failure set by Fail.
 * Errors come back as negative errno values. The helpers behind Ioctl rely on the lock it already
 * holds.
 */
#include "FakeKernel.h"

#include <fmt/format.h>
#include <linux/pci_regs.h>
#include <linux/vfio.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr uint64_t REGION_SHIFT = 40;  // vfio-pci's region offsets: index << 40
constexpr uint32_t MAPPABLE =
    VFIO_REGION_INFO_FLAG_READ | VFIO_REGION_INFO_FLAG_WRITE | VFIO_REGION_INFO_FLAG_MMAP;

// Serves both as the list of accepted requests and as the source of the names used in the log and
// by Fail. A request that is absent here gets -EBADF from Ioctl, even if IoctlOf has a case for
// it.
const std::map<unsigned long, std::string> IOCTL_NAMES = {
    {VFIO_GET_API_VERSION, "VFIO_GET_API_VERSION"},
    {VFIO_CHECK_EXTENSION, "VFIO_CHECK_EXTENSION"},
    {VFIO_SET_IOMMU, "VFIO_SET_IOMMU"},
    {VFIO_GROUP_GET_STATUS, "VFIO_GROUP_GET_STATUS"},
    {VFIO_GROUP_SET_CONTAINER, "VFIO_GROUP_SET_CONTAINER"},
    {VFIO_GROUP_UNSET_CONTAINER, "VFIO_GROUP_UNSET_CONTAINER"},
    {VFIO_GROUP_GET_DEVICE_FD, "VFIO_GROUP_GET_DEVICE_FD"},
    {VFIO_DEVICE_GET_INFO, "VFIO_DEVICE_GET_INFO"},
    {VFIO_DEVICE_GET_REGION_INFO, "VFIO_DEVICE_GET_REGION_INFO"},
    {VFIO_DEVICE_GET_IRQ_INFO, "VFIO_DEVICE_GET_IRQ_INFO"},
    {VFIO_DEVICE_SET_IRQS, "VFIO_DEVICE_SET_IRQS"},
    {VFIO_IOMMU_GET_INFO, "VFIO_IOMMU_GET_INFO"},
    {VFIO_IOMMU_MAP_DMA, "VFIO_IOMMU_MAP_DMA"},
    {VFIO_IOMMU_UNMAP_DMA, "VFIO_IOMMU_UNMAP_DMA"},
};

}  // namespace

// Regions left out of the map are reported with size 0. The config space can be read and written
// but not mapped; BAR 0 is 64 KiB and BAR 4 is 64 MiB.
FakeKernel::FakeKernel() {
    regions[VFIO_PCI_CONFIG_REGION_INDEX] = {
        256, VFIO_REGION_INFO_FLAG_READ | VFIO_REGION_INFO_FLAG_WRITE};
    regions[VFIO_PCI_BAR0_REGION_INDEX] = {0x10000, MAPPABLE};
    regions[VFIO_PCI_BAR4_REGION_INDEX] = {0x4000000, MAPPABLE};
}

// A second call for the same name replaces the earlier failure together with its remaining skips.
void FakeKernel::Fail(const std::string& name, int error, int skip) {
    std::lock_guard lock(mutex_);
    failures_[name] = {error, skip};
}

void FakeKernel::Recover(const std::string& name) {
    std::lock_guard lock(mutex_);
    failures_.erase(name);
}

// Logs the call and tells whether it must fail. The caller holds mutex_ and returns *error when
// this is true; otherwise *error is left alone.
bool FakeKernel::Failing(const std::string& name, int* error) {
    calls.push_back(name);
    auto failure = failures_.find(name);
    if (failure == failures_.end()) return false;
    // With skip = 2 the first two calls pass, and the third and later ones fail until Recover
    // removes the entry.
    if (failure->second.skip-- > 0) return false;
    *error = -failure->second.error;
    calls.back() += " failed";
    return true;
}

// Numbers are handed out once and not reused, so a closed descriptor stays unknown. They exist
// only in openFds and must not reach a real system call.
int FakeKernel::NewFd(const std::string& kind) {
    openFds[nextFd_] = kind;
    return nextFd_++;
}

int FakeKernel::Open(const std::string& path, int) {
    std::lock_guard lock(mutex_);
    // Compares just the end of the path, because the root in front of it may be a temporary
    // folder. Whatever else is opened counts as a group.
    const bool container = path.ends_with("/dev/vfio/vfio");
    int error = 0;
    if (Failing(container ? "open container" : "open group", &error)) return error;
    return NewFd(container ? "container" : "group");
}

int FakeKernel::Close(int fd) {
    std::lock_guard lock(mutex_);
    auto open = openFds.find(fd);
    // Closing a descriptor twice gives -EBADF and leaves no log entry.
    if (open == openFds.end()) return -EBADF;
    calls.push_back("close " + open->second);
    openFds.erase(open);
    return 0;
}

int FakeKernel::Ioctl(int fd, unsigned long request, uintptr_t argument) {
    std::lock_guard lock(mutex_);
    auto open = openFds.find(fd);
    auto name = IOCTL_NAMES.find(request);
    // Checked before Failing, so a request on a closed descriptor is neither logged nor counted
    // against a skip.
    if (open == openFds.end() || name == IOCTL_NAMES.end()) return -EBADF;
    int error = 0;
    if (Failing(name->second, &error)) return error;
    return IoctlOf(open->second, request, argument);
}

int FakeKernel::IoctlOf(const std::string& kind, unsigned long request, uintptr_t argument) {
    switch (request) {
        case VFIO_GET_API_VERSION:
            return VFIO_API_VERSION;
        case VFIO_CHECK_EXTENSION:
            return argument == VFIO_TYPE1v2_IOMMU || argument == VFIO_TYPE1_IOMMU;
        case VFIO_GROUP_GET_STATUS:
            reinterpret_cast<vfio_group_status*>(argument)->flags =
                viable ? VFIO_GROUP_FLAGS_VIABLE : 0;
            return 0;
        case VFIO_GROUP_GET_DEVICE_FD:
            // The argument is the board's address as a C string. A known board yields a new
            // descriptor as the ioctl's result.
            return boards.count(reinterpret_cast<const char*>(argument)) != 0 ? NewFd("device")
                                                                              : -ENODEV;
        case VFIO_DEVICE_GET_INFO: {
            auto* info = reinterpret_cast<vfio_device_info*>(argument);
            info->flags = VFIO_DEVICE_FLAGS_PCI | VFIO_DEVICE_FLAGS_RESET;
            info->num_regions = VFIO_PCI_NUM_REGIONS;
            info->num_irqs = VFIO_PCI_NUM_IRQS;
            return 0;
        }
        case VFIO_DEVICE_GET_REGION_INFO: {
            auto* info = reinterpret_cast<vfio_region_info*>(argument);
            auto region = regions.find(info->index);
            info->size = region == regions.end() ? 0 : region->second.size;
            info->flags = region == regions.end() ? 0 : region->second.flags;
            // The same encoding that Map, ReadAt and WriteAt expect back: BAR 4 starts at 4 << 40.
            info->offset = uint64_t{info->index} << REGION_SHIFT;
            return 0;
        }
        case VFIO_DEVICE_GET_IRQ_INFO: {
            auto* info = reinterpret_cast<vfio_irq_info*>(argument);
            const bool msi = info->index == VFIO_PCI_MSI_IRQ_INDEX;
            // Interrupt types other than MSI and INTx report a count of 0.
            info->count = msi ? msiVectors : info->index == VFIO_PCI_INTX_IRQ_INDEX ? intxLines : 0;
            info->flags =
                VFIO_IRQ_INFO_EVENTFD |
                (msi ? VFIO_IRQ_INFO_NORESIZE : VFIO_IRQ_INFO_MASKABLE | VFIO_IRQ_INFO_AUTOMASKED);
            return 0;
        }
        case VFIO_DEVICE_SET_IRQS:
            return SetIrqs(argument);
        case VFIO_IOMMU_GET_INFO:
            return IommuInfo(argument);
        case VFIO_IOMMU_MAP_DMA:
        case VFIO_IOMMU_UNMAP_DMA:
            return DmaIoctl(request, argument);
        default:
            // Named requests without a case, such as setting the IOMMU or the container, have
            // nothing to simulate and succeed.
            return kind.empty() ? -EINVAL : 0;
    }
}

// Tells four uses apart by their flags, and the order matters: an unmask is recognised first, then
// a new eventfd, then a count of 0 that detaches the trigger. What remains is a software trigger.
int FakeKernel::SetIrqs(uintptr_t argument) {
    const auto* set = reinterpret_cast<const vfio_irq_set*>(argument);
    if ((set->flags & VFIO_IRQ_SET_ACTION_UNMASK) != 0) {
        ++unmasks;
    } else if ((set->flags & VFIO_IRQ_SET_DATA_EVENTFD) != 0) {
        // Keeps the caller's real eventfd number without duplicating it, so the caller has to keep
        // it open while interrupts may be triggered.
        std::memcpy(&triggerFd, set->data, sizeof triggerFd);
        triggerIndex = set->index;
    } else if (set->count == 0) {
        triggerFd = -1;
    } else {
        // The kernel's loopback: the interrupt is signalled as if the board had raised it.
        ++loopbacks;
        const uint64_t one = 1;
        // Adds 1 to the eventfd, which wakes whoever reads it. With no eventfd attached the
        // loopback is counted but nothing is signalled.
        if (triggerFd >= 0 && write(triggerFd, &one, sizeof one) != sizeof one) return -EIO;
    }
    return 0;
}

int FakeKernel::IommuInfo(uintptr_t argument) {
    auto* info = reinterpret_cast<vfio_iommu_type1_info*>(argument);
    info->flags = VFIO_IOMMU_INFO_PGSIZES;
    info->iova_pgsizes = iommuPageSizes;
    // Without ranges there is no capability at all, and the caller sees only the page sizes.
    if (iovaRanges.empty()) return 0;
    info->flags |= VFIO_IOMMU_INFO_CAPS;
    const uint32_t capSize = static_cast<uint32_t>(sizeof(vfio_iommu_type1_info_cap_iova_range) +
                                                   iovaRanges.size() * sizeof(vfio_iova_range));
    const uint32_t needed = static_cast<uint32_t>(sizeof *info) + capSize;
    // Callers ask twice: a buffer that is too small gets the needed size in argsz and a return of
    // 0, with no capability written. The second call, with that much room, receives the ranges.
    if (info->argsz < needed) {
        info->argsz = needed;
        return 0;
    }
    info->cap_offset = sizeof *info;
    auto* cap = reinterpret_cast<vfio_iommu_type1_info_cap_iova_range*>(
        reinterpret_cast<uint8_t*>(info) + sizeof *info);
    // Version 1 of the capability; the 0 says that no other capability follows.
    cap->header = {VFIO_IOMMU_TYPE1_INFO_CAP_IOVA_RANGE, 1, 0};
    cap->nr_iovas = static_cast<uint32_t>(iovaRanges.size());
    for (size_t i = 0; i < iovaRanges.size(); ++i) {
        cap->iova_ranges[i] = {iovaRanges[i].first, iovaRanges[i].second};
    }
    return 0;
}

// Mappings may not overlap, as in the kernel; an unmap must name a whole mapping.
int FakeKernel::DmaIoctl(unsigned long request, uintptr_t argument) {
    if (request == VFIO_IOMMU_MAP_DMA) {
        const auto* map = reinterpret_cast<const vfio_iommu_type1_dma_map*>(argument);
        for (const auto& [iova, mapping] : dma) {
            // Both ranges exclude their end, so neighbours are allowed: after 0x1000 with size
            // 0x1000, a mapping at 0x2000 is accepted and one at 0x1800 is not.
            if (map->iova < iova + mapping.second && iova < map->iova + map->size) return -EEXIST;
        }
        dma[map->iova] = {map->vaddr, map->size};
        // A history of accepted mappings; unmapping does not take entries out.
        dmaFlags.push_back(map->flags);
        return 0;
    }
    auto* unmap = reinterpret_cast<vfio_iommu_type1_dma_unmap*>(argument);
    auto mapping = dma.find(unmap->iova);
    if (mapping == dma.end() || mapping->second.second != unmap->size) {
        // A mismatch still returns 0, so the caller learns that nothing was unmapped only from the
        // size.
        unmap->size = 0;
        return 0;
    }
    dma.erase(mapping);
    return 0;
}

void* FakeKernel::Map(size_t length, int fd, uint64_t offset, int* error) {
    std::lock_guard lock(mutex_);
    // Shifting the offset back gives the region index, so a failure can be set for one BAR, as in
    // "mmap BAR 4".
    const std::string name = fmt::format("mmap BAR {}", offset >> REGION_SHIFT);
    if (openFds.count(fd) == 0) {
        *error = -EBADF;
        return nullptr;
    }
    if (Failing(name, error)) return nullptr;
    // Anonymous memory stands in for the BAR. It starts zeroed, and two mappings of the same BAR
    // do not share their contents.
    void* address =
        mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    mappings[address] = length;
    return address;
}

int FakeKernel::Unmap(void* address, size_t length) {
    std::lock_guard lock(mutex_);
    auto mapping = mappings.find(address);
    // Only a whole mapping can be released, with the address and length it was made with.
    if (mapping == mappings.end() || mapping->second != length) return -EINVAL;
    calls.push_back("munmap");
    mappings.erase(mapping);
    return munmap(address, length) == 0 ? 0 : -errno;
}

ssize_t FakeKernel::ReadAt(int fd, void* buffer, size_t size, uint64_t offset) {
    std::lock_guard lock(mutex_);
    const uint64_t config = uint64_t{VFIO_PCI_CONFIG_REGION_INDEX} << REGION_SHIFT;
    int error = 0;
    if (openFds.count(fd) == 0) return -EBADF;
    // Two reads are served: 4 bytes of vendor and device ID, and the 2-byte command register.
    // Other offsets or sizes give -EINVAL without a log entry.
    if (offset == config + PCI_VENDOR_ID && size == 4) {
        if (Failing("read IDs", &error)) return error;
        std::memcpy(buffer, &configIds, size);
        return static_cast<ssize_t>(size);
    }
    if (offset == config + PCI_COMMAND && size == 2) {
        if (Failing("read command", &error)) return error;
        std::memcpy(buffer, &command, size);
        return static_cast<ssize_t>(size);
    }
    return -EINVAL;
}

ssize_t FakeKernel::WriteAt(int fd, const void* buffer, size_t size, uint64_t offset) {
    std::lock_guard lock(mutex_);
    const uint64_t config = uint64_t{VFIO_PCI_CONFIG_REGION_INDEX} << REGION_SHIFT;
    if (openFds.count(fd) == 0 || offset != config + PCI_COMMAND || size != 2) return -EINVAL;
    int error = 0;
    if (Failing("write command", &error)) return error;
    std::memcpy(&command, buffer, size);
    // Replaces the entry that Failing just logged, so tests can see the value, for example "write
    // command 0x6".
    calls.back() = fmt::format("write command {:#x}", command);
    return static_cast<ssize_t>(size);
}
