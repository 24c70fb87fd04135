/*
 * Gives host buffers IO virtual addresses, maps them into the IOMMU and keeps a record of each
 * until it is unmapped. Both lock methods take one path: check the arguments, reserve runs from
 * the allocator, pass them to Map, fill in the page list, and Record the lock under the address of
 * its Dma. Unlock and UnmapAll go back through UnmapRuns, which reads the state of each run to see
 * what is left to undo. Host memory that a lock owns is released only when the Lock is destroyed.
 */
#include "vfio/DmaMapper.h"

#include <fmt/format.h>
#include <linux/vfio.h>
#include <sys/mman.h>

#include <cerrno>

#include "vfio/Guidance.h"

namespace vfio {

namespace {

using namespace platform;

constexpr const char* CONTAINER_NODE = "/dev/vfio/vfio";

// A run starts as Reserved (addresses taken, nothing in the IOMMU), becomes Mapped in Map and
// Released in UnmapRuns. The states vector runs parallel to runs, index for index.
enum class RunState : uint8_t { Reserved, Mapped, Released };

void* MapAnonymous(size_t length) {
    void* memory =
        mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // mmap reports failure as MAP_FAILED, which is not null; turning it into nullptr lets callers
    // and ~Lock test for null alone.
    return memory == MAP_FAILED ? nullptr : memory;
}

// The device reads the buffer (DMA_TO_DEVICE), writes it (DMA_FROM_DEVICE) or both.
uint32_t MapFlags(uint32_t options) {
    // The flags are seen from the device: READ lets it read host memory. Options with neither
    // direction give 0, which both lock methods reject as an invalid parameter.
    uint32_t flags = 0;
    if ((options & DMA_TO_DEVICE) != 0) flags |= VFIO_DMA_MAP_FLAG_READ;
    if ((options & DMA_FROM_DEVICE) != 0) flags |= VFIO_DMA_MAP_FLAG_WRITE;
    return flags;
}

bool Below4GiB(uint32_t options) {
    // Addresses above 4 GiB need an explicit DMA_ALLOW_64BIT; without it the allocator is asked
    // for low addresses.
    return (options & DMA_ALLOW_64BIT) == 0;
}

}  // namespace

// One lock: the page array handed to the driver (room for DMA_PAGES entries; untouched pages
// cost nothing), its IOVA runs, and the memory of a contiguous buffer.
struct DmaMapper::Lock {
    Dma dma{};
    std::vector<IovaAllocator::Run> runs;
    std::vector<RunState> states;
    void* owned = nullptr;
    size_t ownedLength = 0;

    // A failed allocation leaves pages null instead of throwing, so each lock method tests it
    // before going on.
    Lock() { dma.pages = static_cast<DmaPageEntry*>(MapAnonymous(PagesBytes())); }
    ~Lock() {
        if (dma.pages != nullptr) munmap(dma.pages, PagesBytes());
        if (owned != nullptr) munmap(owned, ownedLength);
    }
    static size_t PagesBytes() { return DMA_PAGES * sizeof(DmaPageEntry); }
};

DmaMapper::DmaMapper(Kernel& kernel, int container, IovaAllocator allocator)
    : kernel_(kernel), container_(container), allocator_(std::move(allocator)) {}

// Defined here because destroying the unique_ptr<Lock> entries needs the complete Lock, which the
// header only declares.
DmaMapper::~DmaMapper() = default;

Outcome DmaMapper::LockContiguous(uint32_t options, uint32_t size, void** userAddress, Dma** dma) {
    if (userAddress == nullptr || dma == nullptr || size == 0 || MapFlags(options) == 0)
        return Failure(STATUS_INVALID_PARAMETER, "");
    auto lock = std::make_unique<Lock>();
    // The mapping covers whole pages while the page list reports the size asked for: with
    // 4096-byte pages, a request of 5000 bytes maps 8192 and lists 5000.
    lock->ownedLength = allocator_.RoundUp(size);
    lock->owned = MapAnonymous(lock->ownedLength);
    if (lock->dma.pages == nullptr || lock->owned == nullptr) {
        return Failure(STATUS_INSUFFICIENT_RESOURCES,
                       fmt::format("No memory for a DMA buffer of {} bytes.", size));
    }
    const auto iova = allocator_.Allocate(lock->ownedLength, Below4GiB(options));
    if (!iova) {
        return Failure(STATUS_INSUFFICIENT_RESOURCES,
                       fmt::format("No contiguous run of {} free IO virtual addresses for a DMA "
                                   "buffer ({} bytes free in all).",
                                   lock->ownedLength, allocator_.FreeBytes()));
    }
    // The run has to be in the lock before Map is called, since on a failure Map gives the
    // addresses back through UnmapRuns, which sees only the runs listed here.
    lock->runs = {{*iova, lock->ownedLength}};
    lock->states = {RunState::Reserved};
    Outcome mapped = Map(*lock, static_cast<uint8_t*>(lock->owned), MapFlags(options));
    if (!mapped.Ok()) return mapped;
    lock->dma.userAddress = lock->owned;
    lock->dma.size = size;
    lock->dma.pages[0] = {*iova, size};
    lock->dma.pageCount = 1;
    *userAddress = lock->owned;
    return Record(std::move(lock), dma);
}

Outcome DmaMapper::LockScatterGather(void* address, uint32_t options, uint32_t size, Dma** dma) {
    if (address == nullptr || dma == nullptr || size == 0 || MapFlags(options) == 0)
        return Failure(STATUS_INVALID_PARAMETER, "");
    const uint64_t first = reinterpret_cast<uint64_t>(address);
    // The mask works because the page size is a power of two. With 4096-byte pages, a buffer of
    // 0x300 bytes at 0x10003F00 gives start 0x10003000 and end 0x10005000, so two pages are
    // mapped.
    const uint64_t start = first & ~(allocator_.Page() - 1);
    const uint64_t end = allocator_.RoundUp(first + size);
    auto lock = std::make_unique<Lock>();
    if (lock->dma.pages == nullptr) {
        return Failure(STATUS_INSUFFICIENT_RESOURCES, "No memory for a DMA page array.");
    }
    // DMA_PAGES is passed along because the page array has that many entries and the loop below
    // writes one for each run.
    lock->runs = allocator_.AllocateRuns(end - start, Below4GiB(options), DMA_PAGES);
    if (lock->runs.empty()) {
        return Failure(STATUS_INSUFFICIENT_RESOURCES,
                       fmt::format("No {} free IO virtual addresses for a DMA buffer ({} bytes "
                                   "free in all).",
                                   end - start, allocator_.FreeBytes()));
    }
    lock->states.assign(lock->runs.size(), RunState::Reserved);
    Outcome mapped = Map(*lock, reinterpret_cast<uint8_t*>(start), MapFlags(options));
    if (!mapped.Ok()) return mapped;
    // The page list: the runs, less the bytes before the buffer in its first page and after it
    // in its last.
    const uint64_t head = first - start;
    const uint64_t tail = end - (first + size);
    Dma& entry = lock->dma;
    // In the example of 0x300 bytes at 0x10003F00, head is 0xF00 and tail 0xE00. A single run is
    // both first and last, so it loses both: 0x2000 - 0xF00 - 0xE00 = 0x300, the size asked for.
    for (size_t i = 0; i < lock->runs.size(); ++i) {
        const IovaAllocator::Run& run = lock->runs[i];
        const uint64_t skip = i == 0 ? head : 0;
        const uint64_t cut = i + 1 == lock->runs.size() ? tail : 0;
        entry.pages[i] = {run.start + skip, run.length - skip - cut};
    }
    entry.pageCount = static_cast<uint32_t>(lock->runs.size());
    entry.userAddress = address;
    entry.size = size;
    return Record(std::move(lock), dma);
}

// Maps each run at the host bytes that follow the previous run's. On a failure nothing stays
// mapped or reserved.
Outcome DmaMapper::Map(Lock& lock, uint8_t* host, uint32_t flags) {
    for (size_t i = 0; i < lock.runs.size(); ++i) {
        vfio_iommu_type1_dma_map map{};
        map.argsz = sizeof map;
        map.flags = flags;
        map.vaddr = reinterpret_cast<uint64_t>(host);
        map.iova = lock.runs[i].start;
        map.size = lock.runs[i].length;
        const int result = kernel_.Ioctl(container_, VFIO_IOMMU_MAP_DMA, &map);
        if (result < 0) {
            UnmapRuns(lock);
            // The sum covers every run of the buffer, not just the one refused, so the message
            // gives the whole page-rounded size.
            uint64_t bytes = 0;
            for (const auto& run : lock.runs) bytes += run.length;
            if (result == -ENOMEM) {
                return Failure(STATUS_LOCKED_MEMORY_LIMIT,
                               LockedMemoryText(bytes, kernel_.LockedMemoryLimit()));
            }
            if (result == -ENOSPC) {
                return Failure(STATUS_INSUFFICIENT_RESOURCES,
                               "The IOMMU allows no more DMA mappings (vfio_iommu_type1 "
                               "dma_entry_limit): unlock buffers first.");
            }
            return Failure(STATUS_DEVICE_ERROR,
                           CallFailedText("VFIO_IOMMU_MAP_DMA", CONTAINER_NODE, -result));
        }
        // Marked only after the call succeeded, so that UnmapRuns, when a later run fails, unmaps
        // the earlier runs and merely frees the addresses of the others.
        lock.states[i] = RunState::Mapped;
        host += lock.runs[i].length;
    }
    return Success();
}

// Takes each run out of the IOMMU and gives its addresses back; a run the IOMMU keeps stays
// reserved, so no other buffer gets its addresses.
Outcome DmaMapper::UnmapRuns(Lock& lock) {
    Outcome outcome = Success();
    for (size_t i = 0; i < lock.runs.size(); ++i) {
        if (lock.states[i] == RunState::Mapped) {
            vfio_iommu_type1_dma_unmap unmap{};
            unmap.argsz = sizeof unmap;
            unmap.iova = lock.runs[i].start;
            unmap.size = lock.runs[i].length;
            const int result = kernel_.Ioctl(container_, VFIO_IOMMU_UNMAP_DMA, &unmap);
            // The kernel writes the number of bytes it unmapped back into unmap.size, so a smaller
            // figure counts as a failure too, reported as EIO because the call itself gave no
            // error.
            if (result < 0 || unmap.size != lock.runs[i].length) {
                if (outcome.Ok()) {
                    outcome = Failure(STATUS_DEVICE_ERROR,
                                      CallFailedText("VFIO_IOMMU_UNMAP_DMA", CONTAINER_NODE,
                                                     result < 0 ? -result : EIO));
                }
                // Skips the Free and leaves the state at Mapped, so the next attempt tries this
                // run again. The loop still goes on to the other runs, and the first failure is
                // the one returned.
                continue;
            }
        }
        // On a repeated attempt, runs released earlier are passed over; their addresses may by
        // then belong to another buffer.
        if (lock.states[i] != RunState::Released) allocator_.Free(lock.runs[i].start);
        lock.states[i] = RunState::Released;
    }
    return outcome;
}

Outcome DmaMapper::Record(std::unique_ptr<Lock> lock, Dma** dma) {
    *dma = &lock->dma;
    // The key points into the heap-allocated Lock, which stays in place when its unique_ptr moves.
    // The caller's Dma pointer is therefore valid until the lock is erased.
    locks_[&lock->dma] = std::move(lock);
    return Success();
}

Outcome DmaMapper::Unlock(Dma* dma) {
    // The pointer is only compared with the keys, not dereferenced, so a null, unknown or already
    // unlocked one ends as an invalid parameter.
    auto found = locks_.find(dma);
    if (found == locks_.end()) return Failure(STATUS_INVALID_PARAMETER, "");
    Outcome outcome = UnmapRuns(*found->second);
    if (outcome.Ok()) locks_.erase(found);
    return outcome;
}

void DmaMapper::UnmapAll() {
    for (auto lock = locks_.begin(); lock != locks_.end();) {
        // erase returns the next entry, which keeps the iterator valid while entries go; a lock
        // that could not be unmapped is stepped over and stays.
        lock = UnmapRuns(*lock->second).Ok() ? locks_.erase(lock) : std::next(lock);
    }
}

}  // namespace vfio
