/*
 * Checks how PCI addresses are parsed, printed and packed into a slot, and how boards, their
 * resources, driver and IOMMU group are read from a sysfs tree. The address tests work on text
 * alone. The others share a made-up tree and a reader built on its root: a test adds devices or
 * links, then queries, and the reader sees changes made after it was built.
 */
#include <gtest/gtest.h>

#include <tuple>

#include "FakeSysfs.h"
#include "vfio/PciAddress.h"
#include "vfio/PciSysfs.h"

namespace {

using platform::ItemKind;
using vfio::PciAddress;
using vfio::PciSysfs;

TEST(PciAddressTest, ParsesLinuxNamesAndCarriesTheDomainInTheSlot) {
    const auto address = PciAddress::Parse("0001:3a:1f.7");
    ASSERT_TRUE(address);
    EXPECT_EQ(*address, (PciAddress{1, 0x3a, 0x1f, 7}));
    EXPECT_EQ(address->ToString(), "0001:3a:1f.7");
    const platform::PciSlot slot = address->ToSlot();
    // The bus number carries the domain above its low eight bits: domain 1 and bus 0x3a give 0x100
    // + 0x3a = 0x13a. FromSlot has to split it again without loss.
    EXPECT_EQ(std::tie(slot.bus, slot.slot, slot.function), std::make_tuple(0x13au, 0x1fu, 7u));
    EXPECT_EQ(PciAddress::FromSlot(slot), *address);
    // Domain 0: the slot's bus is the plain bus number.
    EXPECT_EQ(PciAddress::Parse("0000:03:00.0")->ToSlot().bus, 3u);
    // Slots end at 0x1f and functions at 7, so 03:20.0 and 03:00.8 are one past the range. A valid
    // address with one more character behind it is refused too, not cut short.
    for (const char* name : {"", "0000:03:00", "0000:03:00.8", "0000:03:20.0", "0000:03:00.0x",
                             "pci0000:00", "0000:zz:00.0"}) {
        EXPECT_FALSE(PciAddress::Parse(name)) << name;
    }
}

class SysfsTest : public testing::Test {
protected:
    FakeSysfs tree;
    // Built from the tree's root, so it must stay declared after the tree.
    PciSysfs sysfs{tree.Root()};
};

TEST_F(SysfsTest, ScanFindsTheBoardsByIdsInAddressOrder) {
    // Added out of address order, so the scan has to sort. The domain counts before the bus:
    // 0001:00:01.0 comes after 0000:81:00.0.
    tree.AddDevice("0000:81:00.0", 0x1172, 0xE005);
    tree.AddDevice("0000:03:00.0", 0x1172, 0xE005);
    tree.AddDevice("0000:03:00.1", 0x1172, 0xE006);  // another function of the same FPGA
    tree.AddDevice("0000:00:02.0", 0x8086, 0xE005);
    tree.AddDevice("0001:00:01.0", 0x1172, 0xE005);
    std::vector<PciAddress> found = sysfs.Scan(0x1172, 0xE005);
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].ToString(), "0000:03:00.0");
    EXPECT_EQ(found[1].ToString(), "0000:81:00.0");
    EXPECT_EQ(found[2].ToString(), "0001:00:01.0");
    EXPECT_TRUE(sysfs.Scan(0x1172, 0xBEEF).empty());
}

TEST_F(SysfsTest, ScanOfAnEmptyOrMissingTreeFindsNothing) {
    EXPECT_TRUE(sysfs.Scan(0x1172, 0xE005).empty());
    EXPECT_TRUE(PciSysfs("/nonexistent-root").Scan(0x1172, 0xE005).empty());
    EXPECT_FALSE(sysfs.HasIommuGroups());
}

// A 64-bit memory BAR takes two lines (the second all zeros), an I/O BAR is an I/O item, and
// the interrupt comes last.
TEST_F(SysfsTest, ResourcesListMemoryAndIoBarsThenTheInterrupt) {
    // Start and end are both inclusive: 0x4003FFFFFF - 0x4000000000 + 1 gives the length
    // 0x4000000. The position in the list is the BAR number, and the 64-bit BAR 0 takes positions
    // 0 and 1, so the I/O range is BAR 2.
    tree.AddDevice("0000:03:00.0", 0x1172, 0xE005,
                   {{0x4000000000, 0x4003FFFFFF, FakeSysfs::MEM | FakeSysfs::MEM_64},
                    {0, 0, 0},
                    {0xE000, 0xE07F, FakeSysfs::IO},
                    {0, 0, 0},
                    {0xF0000000, 0xF000FFFF, FakeSysfs::MEM}},
                   35);
    platform::DeviceInfo info{};
    ASSERT_TRUE(sysfs.Resources(*PciAddress::Parse("0000:03:00.0"), &info));
    ASSERT_EQ(info.itemCount, 4u);
    const std::vector<std::tuple<ItemKind, uint32_t, uint64_t, uint64_t>> expected = {
        {ItemKind::Memory, 0, 0x4000000000, 0x4000000},
        {ItemKind::Io, 2, 0xE000, 0x80},
        {ItemKind::Memory, 4, 0xF0000000, 0x10000},
        {ItemKind::Interrupt, 0, 35, 0}};
    for (uint32_t i = 0; i < info.itemCount; ++i) {
        const platform::ResourceItem& item = info.items[i];
        EXPECT_EQ(std::make_tuple(item.kind, item.bar, item.physical, item.length), expected[i])
            << "item " << i;
        EXPECT_EQ(item.userAddress, 0u);
    }
    EXPECT_FALSE(sysfs.Resources(*PciAddress::Parse("0000:04:00.0"), &info));
}

TEST_F(SysfsTest, DriverAndIommuGroupComeFromTheLinks) {
    tree.AddDevice("0000:03:00.0", 0x1172, 0xE005);
    tree.AddDevice("0000:03:00.1", 0x10de, 0x0fb9);
    const PciAddress board = *PciAddress::Parse("0000:03:00.0");
    // Missing links are no error: the driver name is empty and there is no group.
    EXPECT_EQ(sysfs.Driver(board), "");
    EXPECT_FALSE(sysfs.IommuGroup(board));
    tree.Bind("0000:03:00.0", "vfio-pci");
    tree.SetGroup("0000:03:00.0", 12);
    tree.SetGroup("0000:03:00.1", 12);
    EXPECT_EQ(sysfs.Driver(board), "vfio-pci");
    EXPECT_EQ(sysfs.IommuGroup(board), 12u);
    EXPECT_TRUE(sysfs.HasIommuGroups());
    const std::vector<PciAddress> members = sysfs.GroupMembers(12);
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members[1].ToString(), "0000:03:00.1");
}

}  // namespace
