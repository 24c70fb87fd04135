#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "pcie/Platform.h"
#include "vfio/PciAddress.h"

namespace vfio {

// What Linux tells about PCI devices in sysfs, read below a root folder: "/" on a machine, a tree
// of plain files and links that a test builds.
class PciSysfs {
public:
    explicit PciSysfs(std::filesystem::path root) : root_(std::move(root)) {}

    const std::filesystem::path& Root() const { return root_; }
    // A path below the root, "dev/vfio/vfio" say.
    std::filesystem::path Path(const std::string& relative) const { return root_ / relative; }

    // The functions with these IDs, in address order.
    std::vector<PciAddress> Scan(uint32_t vendorId, uint32_t deviceId) const;
    bool Exists(const PciAddress& address) const;
    // The vendor and device ID; null when unreadable.
    std::optional<std::pair<uint32_t, uint32_t>> Ids(const PciAddress& address) const;
    // BARs from the "resource" file (memory and I/O), then the interrupt from "irq". False when
    // the device has no readable resource file.
    bool Resources(const PciAddress& address, platform::DeviceInfo* info) const;
    // The bound driver's name, empty when none.
    std::string Driver(const PciAddress& address) const;
    // The device's IOMMU group; null when the device has none (no IOMMU).
    std::optional<unsigned> IommuGroup(const PciAddress& address) const;
    // The functions of an IOMMU group, in address order.
    std::vector<PciAddress> GroupMembers(unsigned group) const;
    // True when the machine has IOMMU groups at all.
    bool HasIommuGroups() const;

private:
    std::filesystem::path DevicePath(const PciAddress& address) const;

    std::filesystem::path root_;
};

}  // namespace vfio
