/*
 * Breaks a working fake machine in one way after another and checks both the status that comes
 * back and the text then held for it. The fixture starts from a complete set-up; a test removes or
 * rebinds entries in the sysfs tree, or makes the fake kernel fail a named call, and then scans,
 * opens the board or locks a buffer. The text has to be asked for after the failing call, because
 * the failure fills in the paths, drivers and sizes, and a later failure with the same status
 * replaces it.
 */
#include <linux/vfio.h>

#include <cerrno>

#include "VfioFixture.h"
#include "vfio/Status.h"

// Each missing piece of the machine's set-up fails with its own status, and the status's text
// says what to do, with the machine's own paths and the board's address.

namespace {

using namespace platform;
namespace fs = std::filesystem;

// Two short ways to a status: Scan stops after the search for the board, while TryOpen goes on to
// open it. A test that needs the open board uses the fixture's Open and closes the handle itself.
class VfioErrorTextTest : public VfioFixture {
protected:
    Status Scan() {
        ScanResult scan{};
        return vfio.PciScanDevices(VENDOR, DEVICE, &scan);
    }
    Status TryOpen() {
        DeviceHandle handle = nullptr;
        const Status status = OpenBoard(&handle);
        // The handle is known only here, so an open that succeeds has to be closed before
        // returning, or the board would stay held for the rest of the test.
        if (status == STATUS_SUCCESS) vfio.PciDeviceClose(handle);
        return status;
    }
};

TEST_F(VfioErrorTextTest, NoIommu) {
    // The scan itself already reports this, before any board is opened. The expected text names
    // the path as seen on a real machine, without the root of the fake tree in front.
    fs::remove_all(tree.Root() / "sys/kernel/iommu_groups");
    EXPECT_EQ(Scan(), vfio::STATUS_NO_IOMMU);
    EXPECT_EQ(Text(vfio::STATUS_NO_IOMMU),
              "No IOMMU: the kernel lists no IOMMU groups in /sys/kernel/iommu_groups, so VFIO "
              "cannot hand a device to a program. Turn on VT-d (Intel) or the IOMMU (AMD) in "
              "the firmware setup, add intel_iommu=on to the kernel command line on an Intel "
              "machine, and reboot.");
}

TEST_F(VfioErrorTextTest, NoVfio) {
    fs::remove(tree.Root() / "dev/vfio/vfio");
    EXPECT_EQ(Scan(), vfio::STATUS_NO_VFIO);
    EXPECT_EQ(Text(vfio::STATUS_NO_VFIO),
              "No VFIO: /dev/vfio/vfio is missing, the kernel's VFIO driver is not loaded. Load "
              "it as root: modprobe vfio-pci (at every boot: echo vfio-pci > "
              "/etc/modules-load.d/vfio-pci.conf).");
    tree.LoadVfio();
    // With the node back, the open gets as far as asking VFIO for its type-1 IOMMU. The status is
    // the same as for the missing node, but the text names a different module to load.
    kernel.Fail("VFIO_CHECK_EXTENSION", EINVAL);
    EXPECT_EQ(TryOpen(), vfio::STATUS_NO_VFIO);
    EXPECT_EQ(Text(vfio::STATUS_NO_VFIO),
              "No VFIO: the kernel's VFIO offers no type-1 IOMMU. Load it as root: modprobe "
              "vfio_iommu_type1.");
}

// The scan lists the board whatever its driver; opening it says how to bind it, with the
// unbind step only when a driver holds it.
TEST_F(VfioErrorTextTest, NotBoundToVfioPci) {
    tree.Bind("0000:03:00.0", "altera_pcie");
    EXPECT_EQ(TryOpen(), vfio::STATUS_NOT_BOUND);
    // The order of the steps matters: driver_override has to name vfio-pci before drivers_probe is
    // written, since the probe picks the driver by it, and the old driver must have let go of the
    // board by then.
    EXPECT_EQ(Text(vfio::STATUS_NOT_BOUND),
              "The board 0000:03:00.0 is bound to the driver altera_pcie, not to vfio-pci. Bind "
              "it as root: modprobe vfio-pci; echo vfio-pci > "
              "/sys/bus/pci/devices/0000:03:00.0/driver_override; echo 0000:03:00.0 > "
              "/sys/bus/pci/devices/0000:03:00.0/driver/unbind; echo 0000:03:00.0 > "
              "/sys/bus/pci/drivers_probe");
    fs::remove(tree.Root() / "sys/bus/pci/devices/0000:03:00.0/driver");
    EXPECT_EQ(TryOpen(), vfio::STATUS_NOT_BOUND);
    EXPECT_EQ(Text(vfio::STATUS_NOT_BOUND),
              "The board 0000:03:00.0 is bound to no driver, not to vfio-pci. Bind it as root: "
              "modprobe vfio-pci; echo vfio-pci > "
              "/sys/bus/pci/devices/0000:03:00.0/driver_override; echo 0000:03:00.0 > "
              "/sys/bus/pci/drivers_probe");
    EXPECT_TRUE(kernel.calls.empty());  // nothing of VFIO was touched
}

// The rule gives the nodes to a dedicated group, read and write for it only.
TEST_F(VfioErrorTextTest, NoPermissionOnTheGroupOrContainerNode) {
    kernel.Fail("open group", EACCES);
    EXPECT_EQ(TryOpen(), vfio::STATUS_NO_PERMISSION);
    EXPECT_EQ(Text(vfio::STATUS_NO_PERMISSION),
              "No permission to open /dev/vfio/12 (VFIO, for the board 0000:03:00.0). Give a "
              "dedicated group access, as root: groupadd --system vfio; usermod -aG vfio USER; "
              "echo 'SUBSYSTEM==\"vfio\", GROUP=\"vfio\", MODE=\"0660\"' > "
              "/etc/udev/rules.d/60-ostrel-vfio.rules; udevadm control --reload-rules; udevadm "
              "trigger; then log in again as USER.");
    // EPERM counts as missing permission just as EACCES does, and the text names the node that
    // refused, here the container instead of the group.
    kernel.Fail("open container", EPERM);
    EXPECT_EQ(TryOpen(), vfio::STATUS_NO_PERMISSION);
    EXPECT_NE(Text(vfio::STATUS_NO_PERMISSION)
                  .find("No permission to open /dev/vfio/vfio (VFIO, for the board "
                        "0000:03:00.0)"),
              std::string::npos);
    // The container node belongs to the misc subsystem, so a rule matching SUBSYSTEM vfio covers
    // the group nodes but not this one; it needs a rule that also matches the name vfio.
    EXPECT_NE(Text(vfio::STATUS_NO_PERMISSION)
                  .find(R"('SUBSYSTEM=="misc", KERNEL=="vfio", GROUP="vfio", MODE="0660"')"),
              std::string::npos);
}

TEST_F(VfioErrorTextTest, GroupInUseElsewhere) {
    // The kernel lets a VFIO group be open only once at a time and answers EBUSY to a second open.
    // This gets the platform's general busy status, with a text about the group.
    kernel.Fail("open group", EBUSY);
    EXPECT_EQ(TryOpen(), STATUS_RESOURCE_BUSY);
    EXPECT_EQ(Text(STATUS_RESOURCE_BUSY),
              "The VFIO group /dev/vfio/12 of the board 0000:03:00.0 is open in another program "
              "(fuser -v /dev/vfio/12 names it); end that program first.");
}

// Members bound to a driver that the kernel lets share the group (a PCIe port, pci-stub) are
// not named; the others are, with their drivers.
TEST_F(VfioErrorTextTest, GroupNotViableNamesTheDevicesInTheWay) {
    tree.AddDevice("0000:03:00.1", 0x10de, 0x0fb9);
    tree.Bind("0000:03:00.1", "snd_hda_intel");
    tree.SetGroup("0000:03:00.1", 12);
    tree.AddDevice("0000:00:01.0", 0x8086, 0x1901);
    tree.Bind("0000:00:01.0", "pcieport");
    tree.SetGroup("0000:00:01.0", 12);
    // The kernel's group status says that the group is not viable but not why. The names in the
    // text have to come from the group's members and their driver links in sysfs, which is why the
    // devices are set up above.
    kernel.viable = false;
    EXPECT_EQ(TryOpen(), vfio::STATUS_GROUP_NOT_VIABLE);
    EXPECT_EQ(Text(vfio::STATUS_GROUP_NOT_VIABLE),
              "The IOMMU group 12 of the board 0000:03:00.0 is not viable: every device in it "
              "must be bound to vfio-pci or to no driver, and 0000:03:00.1 (driver "
              "snd_hda_intel) is not. Bind those to vfio-pci as well, or move the board to a "
              "slot with an IOMMU group of its own (/sys/kernel/iommu_groups/12/devices lists "
              "the group).");
}

TEST_F(VfioErrorTextTest, LockedMemoryLimit) {
    DeviceHandle handle = Open();
    // ENOMEM from the map call is how the kernel reports that pinning the buffer would pass the
    // locked-memory limit. The board is opened first because the limit shows up when a buffer is
    // locked.
    kernel.Fail("VFIO_IOMMU_MAP_DMA", ENOMEM);
    kernel.memlock = 65536;
    void* user = nullptr;
    Dma* dma = nullptr;
    EXPECT_EQ(vfio.DmaContigBufLock(handle, &user, DMA_OPTIONS, 0x80200, &dma),
              vfio::STATUS_LOCKED_MEMORY_LIMIT);
    // The size is that of the whole pages pinned, not the size asked for: 0x80200 (524800) bytes
    // round up to 0x81000, which is 528384.
    EXPECT_EQ(Text(vfio::STATUS_LOCKED_MEMORY_LIMIT),
              "Locking 528384 bytes for DMA exceeds this process's locked-memory limit of 65536 "
              "bytes (RLIMIT_MEMLOCK: the IOMMU pins every DMA buffer). Raise it: ulimit -l "
              "unlimited in the shell that starts the program, or a line '@vfio - memlock "
              "unlimited' in /etc/security/limits.d/ostrel-vfio.conf, then log in again.");
    EXPECT_EQ(vfio.PciDeviceClose(handle), STATUS_SUCCESS);
}

TEST_F(VfioErrorTextTest, BarWithoutMmap) {
    // VFIO's region indexes 0 to 5 are the BARs, so this is BAR 4. Without the flag the region
    // still exists but cannot be mapped; erased further down, it is a BAR the board does not have,
    // which gives another status.
    kernel.regions[4].flags &= ~VFIO_REGION_INFO_FLAG_MMAP;
    EXPECT_EQ(TryOpen(), vfio::STATUS_BAR_NOT_MAPPABLE);
    EXPECT_EQ(Text(vfio::STATUS_BAR_NOT_MAPPABLE),
              "BAR 4 of the board 0000:03:00.0 cannot be mapped: VFIO offers no mmap of it.");
    kernel.regions.erase(4);
    EXPECT_EQ(TryOpen(), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(Text(STATUS_INVALID_PARAMETER), "The board 0000:03:00.0 has no memory BAR 4.");
    // Both opens failed partway and handed out no handle to close, so the open itself must have
    // given back what it had taken.
    ExpectAllReleased();
}

// A text handed out stays readable after a later failure of the same status has replaced it.
TEST_F(VfioErrorTextTest, TextsOutliveTheirReplacement) {
    // This has to come before the first failure, while the status still has its fixed short text.
    // An unknown code gets a text as well, not a null pointer.
    EXPECT_STREQ(vfio.StatusToText(vfio::STATUS_NOT_BOUND), "Device not bound to vfio-pci");
    EXPECT_STREQ(vfio.StatusToText(0x12345678), "Unknown status");
    tree.Bind("0000:03:00.0", "first");
    TryOpen();
    const char* first = vfio.StatusToText(vfio::STATUS_NOT_BOUND);
    const std::string copy = first;
    tree.Bind("0000:03:00.0", "second");
    TryOpen();
    // Reads the old text through the pointer taken before the second failure, which must not have
    // freed or overwritten it. Comparing with a std::string compares the characters, not the
    // addresses.
    EXPECT_EQ(first, copy);
    EXPECT_NE(Text(vfio::STATUS_NOT_BOUND).find("the driver second"), std::string::npos);
}

}  // namespace
