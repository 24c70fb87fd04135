#include <linux/vfio.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "VfioFixture.h"
#include "vfio/Status.h"

namespace {

using namespace platform;

constexpr uint64_t PAGE = 0x1000;
constexpr uint64_t FOUR_GIB = uint64_t{1} << 32;
constexpr uint32_t BOTH_WAYS = VFIO_DMA_MAP_FLAG_READ | VFIO_DMA_MAP_FLAG_WRITE;

// Memory of the test's own at a chosen alignment, for scatter-gather locks at chosen offsets.
struct Pages {
    explicit Pages(size_t count, uint64_t alignment = PAGE) : length(count * PAGE + alignment) {
        base = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        const uint64_t address = reinterpret_cast<uint64_t>(base);
        memory = reinterpret_cast<uint8_t*>((address + alignment - 1) & ~(alignment - 1));
    }
    ~Pages() { munmap(base, length); }
    void* base;
    size_t length;
    uint8_t* memory;
};

class VfioDmaTest : public VfioFixture {
protected:
    void SetUp() override { handle = Open(); }
    void TearDown() override {
        EXPECT_EQ(vfio.PciDeviceClose(handle), STATUS_SUCCESS);
        ExpectAllReleased();
    }
    // The IOMMU accepts only these IO virtual addresses.
    void ReopenWithRanges(std::vector<std::pair<uint64_t, uint64_t>> ranges) {
        ASSERT_EQ(vfio.PciDeviceClose(handle), STATUS_SUCCESS);
        kernel.iovaRanges = std::move(ranges);
        handle = Open();
    }

    DeviceHandle handle = nullptr;
};

// The IOMMU maps the whole pages around the buffer at one IOVA run; the page list starts at the
// buffer's own offset in its first page and ends with its last byte.
TEST_F(VfioDmaTest, ScatterGatherLockIsOneIovaRunOverTheBuffersPages) {
    Pages pages(8);
    uint8_t* buffer = pages.memory + PAGE + 0x123;
    const uint32_t size = 3 * PAGE;
    Dma* dma = nullptr;
    ASSERT_EQ(vfio.DmaSgBufLock(handle, buffer, DMA_OPTIONS, size, &dma), STATUS_SUCCESS);
    ASSERT_EQ(kernel.dma.size(), 1u);
    const auto& [iova, mapping] = *kernel.dma.begin();
    EXPECT_EQ(iova, FOUR_GIB);  // a 64-bit device's buffers start above 4 GiB
    EXPECT_EQ(mapping, std::make_pair(reinterpret_cast<uint64_t>(pages.memory + PAGE), 4 * PAGE));
    EXPECT_EQ(kernel.dmaFlags.back(), BOTH_WAYS);
    EXPECT_EQ(dma->userAddress, buffer);
    EXPECT_EQ(dma->size, size);
    ASSERT_EQ(dma->pageCount, 1u);
    EXPECT_EQ(dma->pages[0].busAddress, iova + 0x123);
    EXPECT_EQ(dma->pages[0].length, size);
    EXPECT_EQ(dma->pages[1].length, 0u);  // the list ends
    EXPECT_EQ(vfio.DmaSyncCpu(dma), STATUS_SUCCESS);
    EXPECT_EQ(vfio.DmaSyncIo(dma), STATUS_SUCCESS);

    // Unlocking unmaps, and the addresses serve the next lock.
    EXPECT_EQ(vfio.DmaBufUnlock(dma), STATUS_SUCCESS);
    EXPECT_TRUE(kernel.dma.empty());
    EXPECT_EQ(vfio.DmaBufUnlock(dma), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(vfio.DmaSyncCpu(dma), STATUS_INVALID_PARAMETER);
    ASSERT_EQ(vfio.DmaSgBufLock(handle, pages.memory, DMA_TO_DEVICE | DMA_ALLOW_64BIT, PAGE, &dma),
              STATUS_SUCCESS);
    EXPECT_EQ(dma->pages[0].busAddress, FOUR_GIB);
    EXPECT_EQ(kernel.dmaFlags.back(), uint32_t{VFIO_DMA_MAP_FLAG_READ});  // the board only reads
}

TEST_F(VfioDmaTest, ContiguousLockIsZeroedPageAlignedMemoryAtOneRun) {
    void* user = nullptr;
    Dma* dma = nullptr;
    ASSERT_EQ(vfio.DmaContigBufLock(handle, &user, DMA_OPTIONS, 0x80200, &dma), STATUS_SUCCESS);
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(reinterpret_cast<uint64_t>(user) % PAGE, 0u);
    const std::vector<uint8_t> zeros(0x80200, 0);
    EXPECT_EQ(std::memcmp(user, zeros.data(), zeros.size()), 0);
    std::memset(user, 0xA5, 0x80200);  // all of it is the caller's to write
    ASSERT_EQ(dma->pageCount, 1u);
    EXPECT_EQ(dma->pages[0].length, 0x80200u);
    const auto& [iova, mapping] = *kernel.dma.begin();
    EXPECT_EQ(dma->pages[0].busAddress, iova);
    EXPECT_EQ(mapping, std::make_pair(reinterpret_cast<uint64_t>(user), uint64_t{0x81000}));
    // Two buffers never share an IOVA page.
    void* second = nullptr;
    Dma* next = nullptr;
    ASSERT_EQ(vfio.DmaContigBufLock(handle, &second, DMA_OPTIONS, 1, &next), STATUS_SUCCESS);
    EXPECT_EQ(next->pages[0].busAddress, iova + 0x81000);
    // Left locked: closing the board unmaps both (TearDown).
}

TEST_F(VfioDmaTest, A32BitDeviceGetsAddressesBelow4GiBButNotAtZero) {
    void* user = nullptr;
    Dma* dma = nullptr;
    ASSERT_EQ(vfio.DmaContigBufLock(handle, &user, DMA_TO_DEVICE | DMA_FROM_DEVICE, PAGE, &dma),
              STATUS_SUCCESS);
    EXPECT_EQ(dma->pages[0].busAddress, uint64_t{1} << 20);
}

TEST_F(VfioDmaTest, LocksWithoutBufferSizeOrDirectionAreRefused) {
    Pages pages(1);
    void* user = nullptr;
    Dma* dma = nullptr;
    EXPECT_EQ(vfio.DmaSgBufLock(handle, pages.memory, DMA_OPTIONS, 0, &dma),
              STATUS_INVALID_PARAMETER);
    EXPECT_EQ(vfio.DmaSgBufLock(handle, nullptr, DMA_OPTIONS, 16, &dma), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(vfio.DmaSgBufLock(handle, pages.memory, DMA_ALLOW_64BIT, 16, &dma),
              STATUS_INVALID_PARAMETER);
    EXPECT_EQ(vfio.DmaContigBufLock(handle, &user, DMA_OPTIONS, 0, &dma), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(vfio.DmaContigBufLock(nullptr, &user, DMA_OPTIONS, 16, &dma),
              STATUS_INVALID_PARAMETER);
    EXPECT_TRUE(kernel.dma.empty());
}

// The IOMMU's own ranges and page size shape the addresses: nothing in the first MiB, runs of
// whole IOMMU pages, and several runs where no one range is long enough.
TEST_F(VfioDmaTest, TheIommusRangesAndPageSizeShapeTheRuns) {
    const uint64_t page = 0x4000;  // 16 KiB IOMMU pages
    kernel.iommuPageSizes = page;
    ReopenWithRanges({{0, 0x107FFF}, {0x110000, 0x117FFF}});
    // Usable: [1 MiB, 1 MiB + 32 KiB) and [1 MiB + 64 KiB, 1 MiB + 96 KiB).
    Pages pages(32, page);
    Dma* dma = nullptr;
    const uint32_t size = 0xA000;  // 40 KiB at offset 0x10: three 16 KiB pages
    ASSERT_EQ(vfio.DmaSgBufLock(handle, pages.memory + 0x10, DMA_OPTIONS, size, &dma),
              STATUS_SUCCESS);
    ASSERT_EQ(dma->pageCount, 2u);
    EXPECT_EQ(dma->pages[0].busAddress, 0x100010u);
    EXPECT_EQ(dma->pages[0].length, 0x8000u - 0x10);
    EXPECT_EQ(dma->pages[1].busAddress, 0x110000u);
    EXPECT_EQ(dma->pages[1].length, size - (0x8000u - 0x10));
    ASSERT_EQ(kernel.dma.size(), 2u);
    EXPECT_EQ(kernel.dma[0x110000].first, reinterpret_cast<uint64_t>(pages.memory) + 0x8000);

    // What is left, one 16 KiB page, cannot hold 80 KiB, nor a contiguous 48 KiB.
    Dma* more = nullptr;
    EXPECT_EQ(vfio.DmaSgBufLock(handle, pages.memory, DMA_OPTIONS, 0x14000, &more),
              STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(Text(STATUS_INSUFFICIENT_RESOURCES),
              "No 81920 free IO virtual addresses for a DMA buffer (16384 bytes free in all).");
    void* user = nullptr;
    EXPECT_EQ(vfio.DmaContigBufLock(handle, &user, DMA_OPTIONS, 0xC000, &more),
              STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(vfio.DmaBufUnlock(dma), STATUS_SUCCESS);
    ASSERT_EQ(vfio.DmaSgBufLock(handle, pages.memory, DMA_OPTIONS, 0x10000, &more), STATUS_SUCCESS);
    EXPECT_EQ(more->pageCount, 2u);
}

// A mapping the IOMMU refuses midway leaves nothing mapped and no address taken.
TEST_F(VfioDmaTest, AFailedMapUndoesTheRunsAlreadyMapped) {
    ReopenWithRanges({{0x100000, 0x101FFF}, {0x103000, 0x104FFF}});
    Pages pages(4);
    Dma* dma = nullptr;
    kernel.Fail("VFIO_IOMMU_MAP_DMA", EFAULT, 1);
    EXPECT_EQ(vfio.DmaSgBufLock(handle, pages.memory, DMA_OPTIONS, 3 * PAGE, &dma),
              STATUS_DEVICE_ERROR);
    EXPECT_EQ(Text(STATUS_DEVICE_ERROR),
              "VFIO_IOMMU_MAP_DMA on /dev/vfio/vfio failed: Bad address");
    EXPECT_TRUE(kernel.dma.empty());
    kernel.Recover("VFIO_IOMMU_MAP_DMA");
    ASSERT_EQ(vfio.DmaSgBufLock(handle, pages.memory, DMA_OPTIONS, 3 * PAGE, &dma), STATUS_SUCCESS);
    EXPECT_EQ(dma->pages[0].busAddress, 0x100000u);
}

// Addresses the IOMMU failed to unmap may still reach the buffer: they stay taken, and the lock
// stays, until an unlock succeeds.
TEST_F(VfioDmaTest, AFailedUnmapKeepsTheLockAndItsAddresses) {
    Pages pages(2);
    Dma* dma = nullptr;
    ASSERT_EQ(vfio.DmaSgBufLock(handle, pages.memory, DMA_OPTIONS, PAGE, &dma), STATUS_SUCCESS);
    const uint64_t iova = dma->pages[0].busAddress;
    kernel.Fail("VFIO_IOMMU_UNMAP_DMA", EIO);
    EXPECT_EQ(vfio.DmaBufUnlock(dma), STATUS_DEVICE_ERROR);
    EXPECT_EQ(vfio.DmaSyncCpu(dma), STATUS_SUCCESS);  // still a lock
    Dma* other = nullptr;
    ASSERT_EQ(vfio.DmaSgBufLock(handle, pages.memory + PAGE, DMA_OPTIONS, PAGE, &other),
              STATUS_SUCCESS);
    EXPECT_NE(other->pages[0].busAddress, iova);
    kernel.Recover("VFIO_IOMMU_UNMAP_DMA");
    EXPECT_EQ(vfio.DmaBufUnlock(dma), STATUS_SUCCESS);
    EXPECT_EQ(kernel.dma.size(), 1u);
}

}  // namespace
