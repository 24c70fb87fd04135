// DMA locks: page lists per fragmentation, bus addresses, and translation back to host memory.

#include <cstdlib>
#include <memory>
#include <vector>

#include "SimTestSupport.h"

namespace {

using namespace platform;
using sim::Fragmentation;

// Locks host memory through the driver's DMA calls and compares the resulting page lists with what
// the simulated bus reports. The fragmentation mode is set on the bus before the lock that is to
// follow it; the lock fills a Dma, Entries copies its page list, and BusToHost translates the
// entries back to host pointers. Scatter-gather buffers belong to the test, while a contiguous
// lock hands out the memory itself. LockedBuffers and the sync counters show what the bus still
// holds or has seen.
constexpr uint64_t PAGE = 4096;
constexpr uint64_t FOUR_GIB = uint64_t{1} << 32;
constexpr uint32_t OPTIONS = DMA_TO_DEVICE | DMA_FROM_DEVICE | DMA_ALLOW_64BIT;

std::vector<DmaPageEntry> Entries(const Dma& dma) {
    std::vector<DmaPageEntry> entries;
    // The list ends at the first zero length, or at DMA_PAGES when the array is full, so the bound
    // is tested before the entry is read.
    for (uint32_t i = 0; i < DMA_PAGES && dma.pages[i].length != 0; ++i)
        entries.push_back(dma.pages[i]);
    return entries;
}

// Page-aligned host memory with room for an offset into the first page.
struct HostBuffer {
    // aligned_alloc wants a size that is a multiple of the alignment. The division rounds down, so
    // two pages are added: offset 0x123 plus 10000 is 10291 bytes, which gives 2 + 2 pages, 16384
    // bytes.
    explicit HostBuffer(uint64_t bytes)
        : memory(static_cast<uint8_t*>(std::aligned_alloc(PAGE, (bytes / PAGE + 2) * PAGE)),
                 std::free) {}
    std::unique_ptr<uint8_t, decltype(&std::free)> memory;
};

class SimDma : public simtest::OpenBoardTest {
protected:
    // A refused lock is recorded with EXPECT, since ASSERT cannot be used in a function that
    // returns a value.
    platform::Dma* LockSg(void* address, uint32_t size, uint32_t options = OPTIONS) {
        platform::Dma* dma = nullptr;
        EXPECT_EQ(DmaSgBufLock(handle, address, options, size, &dma), STATUS_SUCCESS);
        return dma;
    }
};

struct PageListCase {
    const char* name;
    Fragmentation mode;
    uint64_t pageOffset;
    uint32_t size;
    size_t entries;  // 0: more than one, decided by the random runs
};

// An offset can add an entry: 2 pages starting at 0x800 touch three pages, with 2048, 4096 and
// 2048 bytes.
const PageListCase PAGE_LISTS[] = {
    {"one run, aligned", Fragmentation::OneRun, 0, 3 * PAGE + 100, 1},
    {"one run, offset", Fragmentation::OneRun, 0x123, 10000, 1},
    {"one run, 3 MiB", Fragmentation::OneRun, 0, 3 << 20, 1},
    {"every page, aligned", Fragmentation::EveryPage, 0, 5 * PAGE, 5},
    {"every page, offset", Fragmentation::EveryPage, 0x800, 2 * PAGE, 3},
    {"every page, inside one page", Fragmentation::EveryPage, 0x10, 100, 1},
    {"random, aligned", Fragmentation::Random, 0, 2000 * PAGE, 0},
    {"random, offset", Fragmentation::Random, 0x321, 1 << 20, 0},
};

TEST_F(SimDma, PageListsCoverTheBufferInNonAdjacentRuns) {
    for (const PageListCase& c : PAGE_LISTS) {
        SCOPED_TRACE(c.name);
        // The fixed seed makes the random rows give the same runs each time.
        bus.SetFragmentation(c.mode, 7);
        HostBuffer buffer(c.pageOffset + c.size);
        uint8_t* const address = buffer.memory.get() + c.pageOffset;
        platform::Dma* dma = LockSg(address, c.size);
        ASSERT_NE(dma, nullptr);
        EXPECT_EQ(dma->userAddress, address);
        EXPECT_EQ(dma->size, c.size);
        const auto entries = Entries(*dma);
        // The count the driver reports must agree with the zero-length end mark; the checks below
        // index by the latter.
        ASSERT_EQ(entries.size(), dma->pageCount);
        if (c.entries != 0) {
            EXPECT_EQ(entries.size(), c.entries);
        } else {
            EXPECT_GT(entries.size(), 1u);
        }
        uint64_t covered = 0;
        for (size_t i = 0; i < entries.size(); ++i) {
            const DmaPageEntry& e = entries[i];
            EXPECT_GE(e.busAddress, FOUR_GIB);
            // Only the first run may begin inside a page, at the same offset as the host address;
            // later runs begin on a page boundary.
            EXPECT_EQ(e.busAddress % PAGE, i == 0 ? c.pageOffset : 0) << "entry " << i;
            if (i + 1 < entries.size()) {
                EXPECT_EQ((e.busAddress + e.length) % PAGE, 0u) << "entry " << i;
                // Two runs that touched on the bus would be one run, so a neighbour's start must
                // differ from this end.
                EXPECT_NE(e.busAddress + e.length, entries[i + 1].busAddress) << "entry " << i;
            }
            if (c.mode == Fragmentation::EveryPage) {
                EXPECT_LE(e.length, PAGE);
            }
            // Every byte of the run translates to the host byte it stands for, no byte past it.
            EXPECT_EQ(bus.BusToHost(e.busAddress, e.length), address + covered);
            EXPECT_EQ(bus.BusToHost(e.busAddress + e.length - 1, 1),
                      address + covered + e.length - 1);
            EXPECT_EQ(bus.BusToHost(e.busAddress + e.length - 1, 2), nullptr);
            // With an offset of 0x800 the byte before the first run lies in the same page, yet it
            // must not translate: the lock covers bytes, not whole pages.
            EXPECT_EQ(bus.BusToHost(e.busAddress - 1, 1), nullptr);
            // Entries follow host order, so the sum so far is the host offset of the next run.
            covered += e.length;
        }
        EXPECT_EQ(covered, c.size);
        EXPECT_EQ(DmaBufUnlock(dma), STATUS_SUCCESS);
        // The entries are copies, so they can still be read after the unlock.
        EXPECT_EQ(bus.BusToHost(entries[0].busAddress, 1), nullptr);
    }
}

TEST_F(SimDma, RandomRunsFollowTheSeed) {
    HostBuffer buffer(4000 * PAGE);
    // Unlocks before returning, so each call locks the same buffer afresh. Only the lengths are
    // compared, not the bus addresses.
    auto runs = [&](uint32_t seed) {
        bus.SetFragmentation(Fragmentation::Random, seed);
        platform::Dma* dma = LockSg(buffer.memory.get(), 4000 * PAGE);
        std::vector<uint64_t> lengths;
        for (const auto& e : Entries(*dma)) lengths.push_back(e.length);
        EXPECT_EQ(DmaBufUnlock(dma), STATUS_SUCCESS);
        return lengths;
    };
    const auto first = runs(3);
    EXPECT_EQ(runs(3), first);
    EXPECT_NE(runs(4), first);
    bool longerThanOnePiece = false;
    // 0xFF000 is 1044480 bytes, or 255 pages; a single longer run is enough.
    for (uint64_t length : first) longerThanOnePiece |= length > 0xFF000;
    EXPECT_TRUE(longerThanOnePiece) << "random runs include runs the driver must cut";
}

TEST_F(SimDma, ContiguousLockGivesBusMemoryWithOneRun) {
    // 532992 bytes, which is 130 pages and 512 bytes: the length reported must be this exact size,
    // not one rounded up to pages.
    const uint32_t size = 0x80200 + 2 * PAGE;
    void* user = nullptr;
    platform::Dma* dma = nullptr;
    ASSERT_EQ(DmaContigBufLock(handle, &user, OPTIONS, size, &dma), STATUS_SUCCESS);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(user) % PAGE, 0u);
    EXPECT_EQ(bus.LastContigLockSize(), size);
    EXPECT_EQ(bus.LastContigLockPointer(), user);
    EXPECT_EQ(bus.LastLockOptions(), OPTIONS);
    ASSERT_EQ(dma->pageCount, 1u);
    EXPECT_EQ(dma->pages[0].length, size);
    EXPECT_EQ(dma->pages[1].length, 0u);
    EXPECT_GE(dma->pages[0].busAddress, FOUR_GIB);
    // Translating the whole size in one call requires the memory to be one run on the bus.
    auto* host = static_cast<uint8_t*>(bus.BusToHost(dma->pages[0].busAddress, size));
    EXPECT_EQ(host, user);
    host[size - 1] = 0x5A;  // the whole buffer is usable
    EXPECT_EQ(bus.LockedBuffers(), 1u);
    EXPECT_EQ(DmaBufUnlock(dma), STATUS_SUCCESS);
    EXPECT_EQ(bus.LockedBuffers(), 0u);
}

TEST_F(SimDma, WithoutSixtyFourBitAddressesLocksStayBelowFourGib) {
    HostBuffer buffer(64 * PAGE);
    bus.SetFragmentation(Fragmentation::EveryPage);
    // DMA_ALLOW_64BIT is left out of both locks here, unlike in OPTIONS.
    platform::Dma* sg = LockSg(buffer.memory.get(), 64 * PAGE, DMA_TO_DEVICE | DMA_FROM_DEVICE);
    void* user = nullptr;
    platform::Dma* contiguous = nullptr;
    ASSERT_EQ(DmaContigBufLock(handle, &user, DMA_FROM_DEVICE, 1 << 20, &contiguous),
              STATUS_SUCCESS);
    for (const platform::Dma* dma : {sg, contiguous}) {
        // The end is exclusive, so it may equal 4 GiB: the last byte is then at 0xFFFFFFFF.
        for (const auto& e : Entries(*dma)) EXPECT_LE(e.busAddress + e.length, FOUR_GIB);
    }
}

TEST_F(SimDma, RefusesBadLocksAndUnknownBuffers) {
    HostBuffer buffer(PAGE);
    platform::Dma* dma = nullptr;
    void* user = nullptr;
    // Each call departs from a valid one in a single argument, so a refusal can be traced to that
    // argument.
    EXPECT_EQ(DmaSgBufLock(handle, buffer.memory.get(), OPTIONS, 0, &dma),
              STATUS_INVALID_PARAMETER);
    EXPECT_EQ(DmaSgBufLock(handle, nullptr, OPTIONS, 100, &dma), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(DmaSgBufLock(handle, buffer.memory.get(), 0x1, 100, &dma), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(DmaContigBufLock(handle, &user, OPTIONS, 0, &dma), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(DmaSgBufLock(nullptr, buffer.memory.get(), OPTIONS, 100, &dma),
              STATUS_INVALID_PARAMETER);
    // A Dma that no lock returned must be refused by its address, not used.
    platform::Dma unknown{};
    EXPECT_EQ(DmaBufUnlock(&unknown), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(DmaSyncCpu(&unknown), STATUS_INVALID_PARAMETER);
    // None of the refused calls may leave a lock behind.
    EXPECT_EQ(bus.LockedBuffers(), 0u);
}

TEST_F(SimDma, SyncsAreCountedAndClosingUnlocks) {
    HostBuffer buffer(2 * PAGE);
    platform::Dma* dma = LockSg(buffer.memory.get(), 2 * PAGE);
    EXPECT_EQ(DmaSyncCpu(dma), STATUS_SUCCESS);
    EXPECT_EQ(DmaSyncIo(dma), STATUS_SUCCESS);
    // The second call makes the two counts differ, so counters that were swapped would show.
    EXPECT_EQ(DmaSyncIo(dma), STATUS_SUCCESS);
    EXPECT_EQ(bus.CpuSyncs(), 1u);
    EXPECT_EQ(bus.IoSyncs(), 2u);
    // Saved before the close, because the close releases the lock that dma describes.
    const uint64_t busAddress = dma->pages[0].busAddress;
    EXPECT_EQ(PciDeviceClose(handle), STATUS_SUCCESS);
    EXPECT_EQ(bus.LockedBuffers(), 0u);
    EXPECT_EQ(bus.BusToHost(busAddress, 1), nullptr);
}

}  // namespace
