/*
 * Brings one board from its sysfs entry to mapped BARs and working DMA through VFIO, and takes it
 * back down. Open runs a chain of steps that hand on their results in member fields: container,
 * group, IOMMU and DMA mapper, device, config space, then BARs and bus mastering. The order
 * matters, since the kernel gives out a device only from a group whose container has its IOMMU
 * set. A step that fails ends the chain, and Close releases whatever had been acquired by then.
 */
#include "vfio/VfioDevice.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <linux/pci_regs.h>
#include <linux/vfio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "vfio/Guidance.h"
#include "vfio/IommuInfo.h"

namespace vfio {

namespace {

using namespace platform;

constexpr const char* VFIO_PCI = "vfio-pci";
constexpr const char* CONTAINER_NODE = "/dev/vfio/vfio";
constexpr uint32_t BAR_COUNT = 6;
constexpr uint32_t NO_ANSWER = 0xFFFF;  // vendor ID read from a function that is not there

// Drivers that the kernel lets share a group with a device given to user space.
bool HarmlessDriver(const std::string& driver) {
    // An empty name means that no driver is bound, so nothing in the kernel is using that device.
    return driver.empty() || driver == VFIO_PCI || driver == "pci-stub" || driver == "pcieport";
}

// `result` is a negative errno as Kernel returns it; the text takes the positive number.
Outcome CallFailed(const std::string& call, const std::string& node, int result) {
    return Failure(STATUS_DEVICE_ERROR, CallFailedText(call, node, -result));
}

}  // namespace

VfioDevice::VfioDevice(Kernel& kernel, const PciSysfs& sysfs, PciAddress address)
    : kernel_(kernel), sysfs_(sysfs), address_(address) {}

VfioDevice::~VfioDevice() {
    Close();
}

std::string VfioDevice::GroupNode() const {
    return fmt::format("/dev/vfio/{}", group_);
}

// Runs the steps in an order in which each finds what it needs. MapBars stands apart because it
// fills in `info`, and bus mastering comes last, so a board that fails an earlier step is not
// switched on for DMA by this call.
Outcome VfioDevice::Open(DeviceInfo* info) {
    using Step = Outcome (VfioDevice::*)();
    for (Step step :
         {&VfioDevice::CheckBinding, &VfioDevice::OpenContainer, &VfioDevice::OpenGroup,
          &VfioDevice::AttachGroup, &VfioDevice::OpenDevice, &VfioDevice::CheckConfigSpace}) {
        Outcome outcome = (this->*step)();
        if (!outcome.Ok()) {
            Close();
            return outcome;
        }
    }
    Outcome outcome = MapBars(info);
    if (outcome.Ok()) outcome = EnableBusMaster();
    if (!outcome.Ok()) Close();
    return outcome;
}

// Undoes Open in reverse and copes with one that stopped halfway: descriptors are tested, and
// fields are reset after release. The destructor therefore finds nothing left to release here when
// Close has already run.
void VfioDevice::Close() {
    StopInterrupts();
    RestoreCommand();
    // Unmapping needs the container open and its IOMMU set, so it comes before the group is
    // detached.
    if (dma_) dma_->UnmapAll();
    // A live mapping would keep the device file in use after its descriptor is closed, so the BARs
    // go first.
    for (auto bar = bars_.rbegin(); bar != bars_.rend(); ++bar) {
        kernel_.Unmap(bar->address, bar->length);
    }
    bars_.clear();
    if (device_ >= 0) kernel_.Close(device_);
    device_ = -1;
    // The kernel refuses to detach a group while a device of it is open, hence after closing the
    // device.
    if (attached_) kernel_.Ioctl(groupFd_, VFIO_GROUP_UNSET_CONTAINER, uintptr_t{0});
    attached_ = false;
    if (groupFd_ >= 0) kernel_.Close(groupFd_);
    groupFd_ = -1;
    if (container_ >= 0) kernel_.Close(container_);
    container_ = -1;
    dma_.reset();  // the container is gone, and with it every mapping
}

Outcome VfioDevice::CheckBinding() {
    const std::string driver = sysfs_.Driver(address_);
    // The driver is checked before the group, so a board on another driver gets the binding advice
    // first, even on a machine without an IOMMU.
    if (driver != VFIO_PCI) return Failure(STATUS_NOT_BOUND, NotBoundText(address_, driver));
    if (!sysfs_.IommuGroup(address_)) return Failure(STATUS_NO_IOMMU, NoIommuText());
    return Success();
}

Outcome VfioDevice::OpenContainer() {
    container_ = kernel_.Open(sysfs_.Path("dev/vfio/vfio"), O_RDWR);
    // Failures with a known remedy get their own status and advice; others are reported with the
    // plain errno. A negative `container_` is harmless to Close, which tests for >= 0.
    if (container_ == -ENOENT) return Failure(STATUS_NO_VFIO, NoVfioText());
    if (container_ == -EACCES || container_ == -EPERM)
        return Failure(STATUS_NO_PERMISSION, NoPermissionText(CONTAINER_NODE, address_));
    if (container_ < 0) return CallFailed("open", CONTAINER_NODE, container_);
    const int version = kernel_.Ioctl(container_, VFIO_GET_API_VERSION, uintptr_t{0});
    if (version != VFIO_API_VERSION) {
        return Failure(STATUS_NOT_SUPPORTED,
                       fmt::format("The kernel's VFIO speaks API version {}; this library "
                                   "speaks version {}.",
                                   version, VFIO_API_VERSION));
    }
    // Version 2 of the type-1 IOMMU is preferred and version 1 is the fallback. The kernel answers
    // 1 for a type it offers and 0 for one it does not, so 0 must not pass as success. AttachGroup
    // sets the type chosen here.
    for (int type : {VFIO_TYPE1v2_IOMMU, VFIO_TYPE1_IOMMU}) {
        if (kernel_.Ioctl(container_, VFIO_CHECK_EXTENSION, static_cast<uintptr_t>(type)) > 0) {
            iommuType_ = type;
            return Success();
        }
    }
    return Failure(STATUS_NO_VFIO, NoType1Text());
}

Outcome VfioDevice::OpenGroup() {
    // The optional is dereferenced without a test, so CheckBinding must have found a group first.
    group_ = *sysfs_.IommuGroup(address_);
    groupFd_ = kernel_.Open(sysfs_.Path("dev/vfio/" + std::to_string(group_)), O_RDWR);
    if (groupFd_ == -EACCES || groupFd_ == -EPERM)
        return Failure(STATUS_NO_PERMISSION, NoPermissionText(GroupNode(), address_));
    // A VFIO group can be opened once at a time, so EBUSY means that another opener holds it.
    if (groupFd_ == -EBUSY)
        return Failure(STATUS_RESOURCE_BUSY, GroupBusyText(GroupNode(), address_));
    if (groupFd_ < 0) return CallFailed("open", GroupNode(), groupFd_);
    vfio_group_status status{};
    // The kernel reads argsz to learn how much of the structure it may fill; it must be set before
    // each of these queries.
    status.argsz = sizeof status;
    const int result = kernel_.Ioctl(groupFd_, VFIO_GROUP_GET_STATUS, &status);
    if (result < 0) return CallFailed("VFIO_GROUP_GET_STATUS", GroupNode(), result);
    // A group is viable when none of its devices is held by a driver that could interfere.
    // Otherwise the members with such drivers are collected, so the text can name what has to be
    // unbound.
    if ((status.flags & VFIO_GROUP_FLAGS_VIABLE) != 0) return Success();
    std::vector<GroupMember> blocking;
    for (const PciAddress& member : sysfs_.GroupMembers(group_)) {
        const std::string driver = sysfs_.Driver(member);
        if (!HarmlessDriver(driver)) blocking.push_back({member, driver});
    }
    return Failure(STATUS_GROUP_NOT_VIABLE, GroupNotViableText(group_, address_, blocking));
}

Outcome VfioDevice::AttachGroup() {
    // The kernel takes a pointer to the container's descriptor, not the descriptor itself.
    int result = kernel_.Ioctl(groupFd_, VFIO_GROUP_SET_CONTAINER, &container_);
    if (result < 0) return CallFailed("VFIO_GROUP_SET_CONTAINER", GroupNode(), result);
    // Set before the next call, so that Close detaches the group even when VFIO_SET_IOMMU fails.
    attached_ = true;
    // A container accepts an IOMMU type only once a group is attached to it.
    result = kernel_.Ioctl(container_, VFIO_SET_IOMMU, static_cast<uintptr_t>(iommuType_));
    if (result < 0) return CallFailed("VFIO_SET_IOMMU", CONTAINER_NODE, result);
    // The address ranges can be asked for only now that the IOMMU is set; the mapper then hands
    // out addresses from them.
    dma_ = std::make_unique<DmaMapper>(kernel_, container_, IommuAllocator(kernel_, container_));
    return Success();
}

Outcome VfioDevice::OpenDevice() {
    const std::string name = address_.ToString();
    // The kernel finds the device in the group by its name, such as "0000:03:00.0", and returns a
    // new descriptor.
    device_ = kernel_.Ioctl(groupFd_, VFIO_GROUP_GET_DEVICE_FD, name.c_str());
    if (device_ < 0) return CallFailed("VFIO_GROUP_GET_DEVICE_FD " + name, GroupNode(), device_);
    vfio_device_info info{};
    info.argsz = sizeof info;
    const int result = kernel_.Ioctl(device_, VFIO_DEVICE_GET_INFO, &info);
    if (result < 0) return CallFailed("VFIO_DEVICE_GET_INFO", name, result);
    // The config space must be among the regions, as CheckConfigSpace asks for it next.
    if ((info.flags & VFIO_DEVICE_FLAGS_PCI) == 0 ||
        info.num_regions <= VFIO_PCI_CONFIG_REGION_INDEX)
        return Failure(STATUS_NOT_SUPPORTED,
                       fmt::format("VFIO does not offer {} as a PCI device.", name));
    return Success();
}

// The IDs in the board's own config space, read through VFIO: proof that the device node
// reaches the board and that the board answers.
Outcome VfioDevice::CheckConfigSpace() {
    vfio_region_info region{};
    region.argsz = sizeof region;
    region.index = VFIO_PCI_CONFIG_REGION_INDEX;
    const std::string name = address_.ToString();
    int result = kernel_.Ioctl(device_, VFIO_DEVICE_GET_REGION_INFO, &region);
    if (result < 0) return CallFailed("VFIO_DEVICE_GET_REGION_INFO (config space)", name, result);
    // Kept for the command register, which EnableBusMaster and RestoreCommand reach through the
    // same offset.
    configOffset_ = region.offset;
    uint32_t ids = 0;
    const ssize_t read = kernel_.ReadAt(device_, &ids, sizeof ids, configOffset_ + PCI_VENDOR_ID);
    // A short read sets no errno, so it is reported as EIO.
    if (read != static_cast<ssize_t>(sizeof ids))
        return CallFailed("reading config space", name, read < 0 ? static_cast<int>(read) : -EIO);
    // The vendor ID is the lower half: 0x56781234 is vendor 0x1234, device 0x5678.
    const uint32_t vendor = ids & 0xFFFF;
    const uint32_t device = ids >> 16;
    if (vendor == NO_ANSWER) {
        return Failure(STATUS_DEVICE_ERROR,
                       fmt::format("The board {} does not answer config space reads: it is "
                                   "powered off, held in reset, or its link is down.",
                                   name));
    }
    // When sysfs gives no IDs, the comparison is skipped and any answer other than 0xFFFF is
    // accepted.
    const auto expected = sysfs_.Ids(address_);
    if (expected && (expected->first != vendor || expected->second != device)) {
        return Failure(STATUS_DEVICE_ERROR,
                       fmt::format("The board {} reads vendor ID {:#06x} and device ID {:#06x} in "
                                   "its config space, not {:#06x} and {:#06x}.",
                                   name, vendor, device, expected->first, expected->second));
    }
    return Success();
}

Outcome VfioDevice::MapBars(DeviceInfo* info) {
    const std::string name = address_.ToString();
    for (uint32_t i = 0; i < info->itemCount; ++i) {
        ResourceItem& item = info->items[i];
        if (item.kind != ItemKind::Memory) continue;
        vfio_region_info region{};
        region.argsz = sizeof region;
        region.index = VFIO_PCI_BAR0_REGION_INDEX + item.bar;
        // BAR 2 is region BAR0 + 2. A number above 5 would name the ROM or config region instead,
        // so it is refused without asking the kernel.
        const int result = item.bar < BAR_COUNT
                               ? kernel_.Ioctl(device_, VFIO_DEVICE_GET_REGION_INFO, &region)
                               : -EINVAL;
        // VFIO reports a BAR that the board does not implement as a region of size 0.
        if (result < 0 || region.size == 0) {
            return Failure(STATUS_INVALID_PARAMETER,
                           fmt::format("The board {} has no memory BAR {}.", name, item.bar));
        }
        if ((region.flags & VFIO_REGION_INFO_FLAG_MMAP) == 0) {
            return Failure(STATUS_BAR_NOT_MAPPABLE,
                           fmt::format("BAR {} of the board {} cannot be mapped: VFIO offers no "
                                       "mmap of it.",
                                       item.bar, name));
        }
        int error = 0;
        // `region.offset` is the place VFIO gives this BAR within the device file, not its bus
        // address. The whole region is mapped, with the size VFIO reports rather than the item's
        // length.
        void* address = kernel_.Map(region.size, device_, region.offset, &error);
        if (address == nullptr) {
            return Failure(STATUS_BAR_NOT_MAPPABLE,
                           fmt::format("BAR {} of the board {} cannot be mapped: mmap of its {} "
                                       "bytes failed: {}",
                                       item.bar, name, region.size, std::strerror(-error)));
        }
        // Recorded at once, so that Close unmaps this BAR when a later one fails.
        bars_.push_back({address, region.size});
        item.userAddress = reinterpret_cast<uint64_t>(address);
    }
    return Success();
}

// The board answers its BARs and masters the bus (DMA, and MSI, which is a memory write) only
// with both bits of its command register set.
Outcome VfioDevice::EnableBusMaster() {
    const std::string name = address_.ToString();
    const uint64_t offset = configOffset_ + PCI_COMMAND;
    // `command_` keeps the register as it was found, for RestoreCommand to write back.
    ssize_t done = kernel_.ReadAt(device_, &command_, sizeof command_, offset);
    if (done != static_cast<ssize_t>(sizeof command_))
        return CallFailed("reading the command register", name,
                          done < 0 ? static_cast<int>(done) : -EIO);
    // The other bits stay as they are: 0x0400 becomes 0x0406.
    const uint16_t command = command_ | PCI_COMMAND_MEMORY | PCI_COMMAND_MASTER;
    // With both bits already set nothing is written, and RestoreCommand later leaves the register
    // alone too.
    if (command == command_) return Success();
    done = kernel_.WriteAt(device_, &command, sizeof command, offset);
    if (done != static_cast<ssize_t>(sizeof command))
        return CallFailed("writing the command register", name,
                          done < 0 ? static_cast<int>(done) : -EIO);
    commandChanged_ = true;
    return Success();
}

// Bus mastering goes off first when closing: the board stops its DMA before its buffers leave
// the IOMMU.
void VfioDevice::RestoreCommand() {
    if (!commandChanged_) return;
    // Needs the device still open, so Close calls this before closing it. The result is ignored,
    // as closing goes on either way.
    kernel_.WriteAt(device_, &command_, sizeof command_, configOffset_ + PCI_COMMAND);
    commandChanged_ = false;
}

}  // namespace vfio
