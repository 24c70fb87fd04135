#include <gtest/gtest.h>

#include "vfio/IovaAllocator.h"

namespace {

using vfio::IovaAllocator;
using IovaRun = IovaAllocator::Run;

constexpr uint64_t PAGE = 0x1000;
constexpr uint64_t GIB = uint64_t{1} << 30;
constexpr uint64_t FOUR_GIB = 4 * GIB;

TEST(IovaAllocatorTest, RunsAreWholePagesInsideTheUsableRanges) {
    // Ranges that start and end inside a page give only their whole pages.
    IovaAllocator iova({{0x100800, 0x3000}, {FOUR_GIB + 0x10, 0x2000}}, PAGE);
    EXPECT_EQ(iova.FreeBytes(), 0x2000u + 0x1000u);
    EXPECT_EQ(iova.Allocate(1, false), FOUR_GIB + PAGE);
    EXPECT_EQ(iova.Allocate(0x1001, false), 0x101000u);  // rounded to two pages: the low range
    EXPECT_EQ(iova.FreeBytes(), 0u);
    EXPECT_FALSE(iova.Allocate(1, false));
    EXPECT_FALSE(iova.Allocate(0, false));
}

TEST(IovaAllocatorTest, LargePagesAlignEveryRun) {
    const uint64_t large = 2 << 20;
    IovaAllocator iova({{0x100000, 64 << 20}}, large);
    const auto first = iova.Allocate(1, true);
    const auto second = iova.Allocate(large + 1, true);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(*first % large, 0u);
    EXPECT_EQ(*first, 0x200000u);
    EXPECT_EQ(*second, *first + large);
    EXPECT_EQ(iova.Allocate(1, true), *second + 2 * large);
}

// A 64-bit capable device takes addresses above 4 GiB while there are some, so the low ones stay
// for devices that need them; a 32-bit one never gets an address at or above 4 GiB.
TEST(IovaAllocatorTest, PlacementBy32Or64BitAddressing) {
    IovaAllocator iova({{GIB, 2 * PAGE}, {FOUR_GIB, 2 * PAGE}}, PAGE);
    EXPECT_EQ(iova.Allocate(PAGE, false), FOUR_GIB);
    EXPECT_EQ(iova.Allocate(PAGE, true), GIB);
    EXPECT_EQ(iova.Allocate(PAGE, false), FOUR_GIB + PAGE);
    EXPECT_EQ(iova.Allocate(PAGE, false), GIB + PAGE);  // high ones used up: low ones serve
    EXPECT_FALSE(iova.Allocate(PAGE, true));

    IovaAllocator highOnly({{FOUR_GIB, 16 * PAGE}}, PAGE);
    EXPECT_FALSE(highOnly.Allocate(PAGE, true));
    EXPECT_TRUE(highOnly.AllocateRuns(PAGE, true, 8).empty());
}

TEST(IovaAllocatorTest, FreedRunsAreReusedAndJoinTheirNeighbours) {
    IovaAllocator iova({{GIB, 4 * PAGE}}, PAGE);
    const uint64_t a = *iova.Allocate(PAGE, true);
    const uint64_t b = *iova.Allocate(PAGE, true);
    const uint64_t c = *iova.Allocate(2 * PAGE, true);
    EXPECT_FALSE(iova.Allocate(PAGE, true));
    EXPECT_TRUE(iova.Free(b));
    EXPECT_EQ(iova.Allocate(PAGE, true), b);  // the freed run serves again
    EXPECT_TRUE(iova.Free(a));
    EXPECT_TRUE(iova.Free(b));
    EXPECT_FALSE(iova.Free(b));                   // not handed out (any more): nothing changes
    EXPECT_FALSE(iova.Free(a + 1));               // not the start of a run
    EXPECT_EQ(iova.Allocate(2 * PAGE, true), a);  // a and b joined into one run
    EXPECT_TRUE(iova.Free(a));
    EXPECT_TRUE(iova.Free(c));
    EXPECT_EQ(iova.Allocate(4 * PAGE, true), GIB);  // all three joined again
}

TEST(IovaAllocatorTest, ExhaustionTakesNothing) {
    IovaAllocator iova({{GIB, 8 * PAGE}}, PAGE);
    const uint64_t a = *iova.Allocate(3 * PAGE, true);
    ASSERT_TRUE(iova.Allocate(2 * PAGE, true));
    iova.Free(a);  // free: 3 pages, then 3 pages, not adjacent
    EXPECT_FALSE(iova.Allocate(4 * PAGE, true));
    EXPECT_TRUE(iova.AllocateRuns(7 * PAGE, true, 8).empty());
    EXPECT_EQ(iova.FreeBytes(), 6 * PAGE);
}

// Where no single run is long enough, a buffer gets the free runs in address order, the last
// one cut to size; the run count is bounded by the page array.
TEST(IovaAllocatorTest, RunsAddUpWhereNoSingleRunIsLongEnough) {
    IovaAllocator iova({{GIB, 8 * PAGE}}, PAGE);
    const uint64_t a = *iova.Allocate(2 * PAGE, true);
    const uint64_t b = *iova.Allocate(PAGE, true);
    const uint64_t c = *iova.Allocate(2 * PAGE, true);
    iova.Free(a);
    iova.Free(c);  // free: [a, 2 pages], [c, 5 pages]
    EXPECT_EQ(iova.AllocateRuns(4 * PAGE, true, 8), (std::vector<IovaRun>{{c, 4 * PAGE}}));
    iova.Free(c);
    EXPECT_TRUE(iova.AllocateRuns(6 * PAGE, true, 1).empty());
    EXPECT_EQ(iova.AllocateRuns(6 * PAGE, true, 2),
              (std::vector<IovaRun>{{a, 2 * PAGE}, {c, 4 * PAGE}}));
    EXPECT_EQ(iova.FreeBytes(), PAGE);
    EXPECT_TRUE(iova.Free(a));
    EXPECT_TRUE(iova.Free(c));
    EXPECT_TRUE(iova.Free(b));
    EXPECT_EQ(iova.Allocate(8 * PAGE, true), GIB);
}

}  // namespace
