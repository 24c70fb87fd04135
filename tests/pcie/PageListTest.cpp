/*
 * Tests how BuildPageList turns the platform's page entries into DMA pages, using hand-made
 * entries and no device.
 */
#include <gtest/gtest.h>

#include <vector>

#include "pcie/DmaPageList.h"

using kaldo::BuildPageList;
using kaldo::DmaPage;

namespace {

// The entries are taken by value, so the pointer in dma stays valid until BuildPageList returns.
std::vector<DmaPage> Cut(std::vector<platform::DmaPageEntry> entries) {
    platform::Dma dma{nullptr, 0, static_cast<uint32_t>(entries.size()), entries.data()};
    return BuildPageList(dma);
}

}  // namespace

TEST(PageListTest, LongRunIsCutIntoPiecesOfAtMost0xFF000) {
    const auto pages = Cut({{0x10000000, 3 << 20}});
    const std::vector<DmaPage> expected = {
        {0x10000000, 0xFF000}, {0x100FF000, 0xFF000}, {0x101FE000, 0xFF000}, {0x102FD000, 12288}};
    EXPECT_EQ(pages, expected);
}

TEST(PageListTest, StopsAtFirstEmptyEntryAndKeepsOrder) {
    const auto pages = Cut({{0x5000, 0x800}, {0x9000, 0xFF000}, {0x200000, 0}, {0x300000, 0x1000}});
    // An entry of exactly 0xFF000 stays whole.
    const std::vector<DmaPage> expected = {{0x5000, 0x800}, {0x9000, 0xFF000}};
    EXPECT_EQ(pages, expected);
}
