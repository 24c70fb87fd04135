/*
 * Gives host buffers simulated bus addresses and translates those addresses back. Both lock
 * methods prepare a Lock, pick an address space from the options and hand run lengths in pages to
 * Record, which fills the page array returned to the caller and the run map that translation
 * searches. Unlocking goes through Forget, which takes the runs out of that map before the Lock
 * and its mappings are destroyed. Changes hold the mutex exclusively, lookups share it.
 */
#include "sim/bus/DmaMemory.h"

#include <sys/mman.h>

#include <algorithm>
#include <vector>

#include "sim/bus/Page.h"
#include "sim/bus/PageRuns.h"

namespace sim {

using namespace platform;

namespace {

constexpr uint64_t PAGE = PAGE_SIZE;
// Bus addresses for devices limited to 32 bits (below the 4 GiB line, clear of the first 256 MiB)
// and for the others (from 64 GiB, so that an address cut to 32 bits lands nowhere).
constexpr uint64_t LOW_FIRST = 0x10000000;
constexpr uint64_t LOW_END = 0xF0000000;
constexpr uint64_t HIGH_FIRST = 0x1000000000;
constexpr uint64_t HIGH_END = 0x100000000000;
constexpr uint32_t DMA_OPTIONS_ALL = DMA_TO_DEVICE | DMA_FROM_DEVICE | DMA_ALLOW_64BIT;

// Turns MAP_FAILED into null, so callers test for one failure value. The pages read as zero until
// written, so page array entries past the last one filled have length zero.
void* MapAnonymous(size_t bytes) {
    void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return memory == MAP_FAILED ? nullptr : memory;
}

// Rounds up, counting the bytes of the first page before the buffer. With 4 KiB pages, offset 3840
// and size 512 give (3840 + 512 + 4095) / 4096 = 2.
uint64_t PagesCovering(uint64_t pageOffset, uint64_t size) {
    return (pageOffset + size + PAGE - 1) / PAGE;
}

}  // namespace

// One lock: its page array (room for DMA_PAGES entries, untouched pages cost nothing), the bus
// address space it came from, and for a contiguous lock the memory the bus allocated.
struct DmaMemory::Lock {
    Dma dma{};
    // Compared by UnlockAll as an identity and not dereferenced.
    const void* owner = nullptr;
    BusAddressSpace* space = nullptr;
    void* allocated = nullptr;
    size_t allocatedBytes = 0;
    // Keys this lock added to runs_, so that Forget can erase them without scanning the map.
    std::vector<uint64_t> runStarts;

    // A scatter-gather lock leaves `allocated` null, so the caller's own memory is not unmapped
    // here.
    ~Lock() {
        if (dma.pages != nullptr) munmap(dma.pages, DMA_PAGES * sizeof(DmaPageEntry));
        if (allocated != nullptr) munmap(allocated, allocatedBytes);
    }
};

DmaMemory::DmaMemory() : low_(LOW_FIRST, LOW_END), high_(HIGH_FIRST, HIGH_END) {}

// Defaulted here because destroying the map of unique_ptr<Lock> needs the complete Lock type.
DmaMemory::~DmaMemory() = default;

BusAddressSpace& DmaMemory::SpaceFor(uint32_t options) {
    return (options & DMA_ALLOW_64BIT) ? high_ : low_;
}

Status DmaMemory::LockContiguous(const void* owner, uint32_t options, uint32_t size,
                                 void** userAddress, Dma** dma) {
    if (size == 0 || (options & ~DMA_OPTIONS_ALL) != 0) return STATUS_INVALID_PARAMETER;
    auto lock = std::make_unique<Lock>();
    lock->owner = owner;
    lock->allocatedBytes = PagesCovering(0, size) * PAGE;
    lock->allocated = MapAnonymous(lock->allocatedBytes);
    if (lock->allocated == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
    lock->dma.userAddress = lock->allocated;
    lock->dma.size = size;
    auto* host = static_cast<uint8_t*>(lock->allocated);
    std::lock_guard guard(mutex_);
    lock->space = &SpaceFor(options);
    // A single run without offset yields a page array of one entry. When Record fails, the Lock
    // and its mapping are already gone, so the address is not handed out.
    const Status status = Record(std::move(lock), {PagesCovering(0, size)}, host, 0, dma);
    if (status == STATUS_SUCCESS) *userAddress = host;
    return status;
}

Status DmaMemory::LockScatterGather(const void* owner, void* address, uint32_t options,
                                    uint32_t size, Dma** dma) {
    if (address == nullptr || size == 0 || (options & ~DMA_OPTIONS_ALL) != 0) {
        return STATUS_INVALID_PARAMETER;
    }
    auto lock = std::make_unique<Lock>();
    lock->owner = owner;
    lock->dma.userAddress = address;
    lock->dma.size = size;
    const uint64_t pageOffset = reinterpret_cast<uintptr_t>(address) % PAGE;
    std::lock_guard guard(mutex_);
    lock->space = &SpaceFor(options);
    // The fragmentation mode and the random generator are shared by all locks, so the mutex must
    // be held before the cut.
    const auto runs = CutIntoRuns(PagesCovering(pageOffset, size), fragmentation_, random_);
    return Record(std::move(lock), runs, static_cast<uint8_t*>(address), pageOffset, dma);
}

// Gives every run its bus addresses and writes the page array: the first entry starts at the
// buffer's offset in its page, the last ends with the buffer, a zero-length entry ends the list.
Status DmaMemory::Record(std::unique_ptr<Lock> lock, const std::vector<uint64_t>& runPages,
                         uint8_t* host, uint64_t pageOffset, Dma** dma) {
    lock->dma.pages = static_cast<DmaPageEntry*>(MapAnonymous(DMA_PAGES * sizeof(DmaPageEntry)));
    if (lock->dma.pages == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
    // Counted before the first Take, so that Forget on the failure path below balances it.
    lock->space->LockAdded();
    uint64_t left = lock->dma.size;
    uint64_t skip = pageOffset;
    for (uint64_t pages : runPages) {
        uint64_t bus;
        if (!lock->space->Take(pages * PAGE, &bus)) {
            Forget(*lock);
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        // With 4 KiB pages, 8000 bytes at offset 256 cover 3 pages. Cut into runs of 1 and 2
        // pages, they get lengths min(8000, 4096 - 256) = 3840 and min(4160, 8192) = 4160.
        const uint64_t length = std::min(left, pages * PAGE - skip);
        lock->dma.pages[lock->dma.pageCount++] = {bus + skip, length};
        // The key includes the offset, so bus addresses in the same page before the buffer do not
        // translate.
        runs_[bus + skip] = Run{host, length};
        lock->runStarts.push_back(bus + skip);
        host += length;
        left -= length;
        skip = 0;
    }
    *dma = &lock->dma;
    // Moving the unique_ptr leaves the Lock where it is, so the pointer just given out stays valid
    // and serves as the key.
    locks_[*dma] = std::move(lock);
    return STATUS_SUCCESS;
}

// Needs the mutex held exclusively and the Lock still alive, since the run keys and the space are
// read from it.
void DmaMemory::Forget(const Lock& lock) {
    for (uint64_t start : lock.runStarts) runs_.erase(start);
    lock.space->LockRemoved();
}

Status DmaMemory::Unlock(Dma* dma) {
    std::lock_guard guard(mutex_);
    auto it = locks_.find(dma);
    // The pointer is compared as a key before anything is read through it, so an already unlocked
    // one is refused here.
    if (it == locks_.end()) return STATUS_INVALID_PARAMETER;
    Forget(*it->second);
    locks_.erase(it);
    return STATUS_SUCCESS;
}

void DmaMemory::UnlockAll(const void* owner) {
    std::lock_guard guard(mutex_);
    for (auto it = locks_.begin(); it != locks_.end();) {
        if (it->second->owner == owner) {
            Forget(*it->second);
            it = locks_.erase(it);
        } else {
            ++it;
        }
    }
}

bool DmaMemory::Has(const Dma* dma) const {
    std::shared_lock guard(mutex_);
    return locks_.count(dma) != 0;
}

size_t DmaMemory::Count() const {
    std::shared_lock guard(mutex_);
    return locks_.size();
}

size_t DmaMemory::CountOverlapping(const void* address, size_t length) const {
    const auto* begin = static_cast<const uint8_t*>(address);
    std::shared_lock guard(mutex_);
    return std::count_if(locks_.begin(), locks_.end(), [&](const auto& entry) {
        const auto* host = static_cast<const uint8_t*>(entry.second->dma.userAddress);
        return host < begin + length && begin < host + entry.second->dma.size;
    });
}

// Runs already recorded keep their addresses; the mode and seed apply to later scatter-gather
// locks.
void DmaMemory::SetFragmentation(Fragmentation mode, uint32_t seed) {
    std::lock_guard guard(mutex_);
    fragmentation_ = mode;
    random_.seed(seed);
}

void* DmaMemory::BusToHost(uint64_t busAddress, size_t length) const {
    std::shared_lock guard(mutex_);
    return TranslateLocked(busAddress, length);
}

void* DmaMemory::TranslateLocked(uint64_t busAddress, size_t length) const {
    // Finds the first run starting after the address, so the one before it is the only candidate.
    auto it = runs_.upper_bound(busAddress);
    if (it == runs_.begin()) return nullptr;
    --it;
    const uint64_t into = busAddress - it->first;
    // Subtracting avoids overflow in a sum. At 3840 bytes into a 4096-byte run, length 256 fits
    // and 257 gives null, even if another run follows directly.
    if (into >= it->second.length || length > it->second.length - into) return nullptr;
    return it->second.host + into;
}

}  // namespace sim
