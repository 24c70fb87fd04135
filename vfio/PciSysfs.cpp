/*
 * Answers questions about PCI devices by reading small text files and links below the root folder.
 * The lookups build on a few helpers that turn a file into a number, a link into its last name and
 * a folder into sorted addresses. Nothing is cached, so an answer reflects the tree at the time of
 * the call. What cannot be read comes back as null, empty or false.
 */
#include "vfio/PciSysfs.h"

#include <algorithm>
#include <fstream>
#include <system_error>

namespace vfio {

namespace fs = std::filesystem;

namespace {

using platform::ItemKind;

constexpr const char* DEVICES = "sys/bus/pci/devices";
constexpr const char* IOMMU_GROUPS = "sys/kernel/iommu_groups";
constexpr uint32_t BAR_COUNT = 6;  // the first six lines of "resource" are BAR 0 to 5
// Flags of a resource line (the kernel's IORESOURCE_IO and IORESOURCE_MEM).
constexpr uint64_t RESOURCE_IO = 0x100;
constexpr uint64_t RESOURCE_MEM = 0x200;

std::optional<uint64_t> ReadNumber(const fs::path& path) {
    std::ifstream file(path);
    std::string text;
    if (!(file >> text)) return std::nullopt;
    try {
        size_t used = 0;
        // Base 0 lets the prefix choose: "0x10" is 16, "10" is ten. `used` must reach the end of
        // the text, so "12ab" is refused, and stoull throws on text that is no number or too large
        // a one.
        const uint64_t value = std::stoull(text, &used, 0);
        if (used != text.size()) return std::nullopt;
        return value;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::string LinkName(const fs::path& link) {
    std::error_code error;
    // The link's target need not exist, as its last component is all that is used. A missing link
    // gives an empty name, which callers read as no driver or no group.
    const fs::path target = fs::read_symlink(link, error);
    return error ? std::string() : target.filename().string();
}

std::vector<PciAddress> AddressesIn(const fs::path& folder) {
    std::vector<PciAddress> addresses;
    std::error_code error;
    // With `error` passed in, a folder that cannot be opened gives an empty list instead of an
    // exception.
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        if (auto address = PciAddress::Parse(entry.path().filename().string())) {
            addresses.push_back(*address);
        }
    }
    // Directory order is unspecified; sorting keeps the results of Scan and GroupMembers in a
    // stable order.
    std::sort(addresses.begin(), addresses.end());
    return addresses;
}

platform::ResourceItem Item(ItemKind kind, uint32_t bar, uint64_t physical, uint64_t length) {
    return platform::ResourceItem{kind, bar, physical, length, 0, 0, false};
}

}  // namespace

fs::path PciSysfs::DevicePath(const PciAddress& address) const {
    return root_ / DEVICES / address.ToString();
}

std::vector<PciAddress> PciSysfs::Scan(uint32_t vendorId, uint32_t deviceId) const {
    std::vector<PciAddress> found;
    for (const PciAddress& address : AddressesIn(root_ / DEVICES)) {
        const auto ids = Ids(address);
        if (ids && ids->first == vendorId && ids->second == deviceId) found.push_back(address);
    }
    return found;
}

bool PciSysfs::Exists(const PciAddress& address) const {
    std::error_code error;
    return fs::exists(DevicePath(address), error);
}

std::optional<std::pair<uint32_t, uint32_t>> PciSysfs::Ids(const PciAddress& address) const {
    const auto vendor = ReadNumber(DevicePath(address) / "vendor");
    const auto device = ReadNumber(DevicePath(address) / "device");
    if (!vendor || !device) return std::nullopt;
    return std::pair{static_cast<uint32_t>(*vendor), static_cast<uint32_t>(*device)};
}

// Each line: start, end and flags in hexadecimal; an unused BAR (or the upper half of a 64-bit
// one) is all zeros.
bool PciSysfs::Resources(const PciAddress& address, platform::DeviceInfo* info) const {
    std::ifstream file(DevicePath(address) / "resource");
    // Returning here leaves `info` untouched.
    if (!file) return false;
    info->itemCount = 0;
    for (uint32_t bar = 0; bar < BAR_COUNT; ++bar) {
        uint64_t start = 0, end = 0, flags = 0;
        if (!(file >> std::hex >> start >> end >> flags)) break;
        // An all-zero line ends here, but `bar` still counts it, so later items keep their true
        // BAR number.
        if (end <= start) continue;
        const ItemKind kind = (flags & RESOURCE_MEM) != 0  ? ItemKind::Memory
                              : (flags & RESOURCE_IO) != 0 ? ItemKind::Io
                                                           : ItemKind::Interrupt;
        // Interrupt only marks a line that is neither memory nor I/O here; the real interrupt
        // comes from "irq" below.
        if (kind == ItemKind::Interrupt) continue;
        // The end address is inclusive: 0xF0000000 to 0xF00FFFFF is 0x100000 bytes.
        info->items[info->itemCount++] = Item(kind, bar, start, end - start + 1);
    }
    // An "irq" of 0 means no interrupt. With six BARs before it, this can be the seventh item, so
    // `items` needs room for seven.
    if (const auto irq = ReadNumber(DevicePath(address) / "irq"); irq && *irq != 0) {
        info->items[info->itemCount++] = Item(ItemKind::Interrupt, 0, *irq, 0);
    }
    return true;
}

std::string PciSysfs::Driver(const PciAddress& address) const {
    return LinkName(DevicePath(address) / "driver");
}

std::optional<unsigned> PciSysfs::IommuGroup(const PciAddress& address) const {
    const std::string name = LinkName(DevicePath(address) / "iommu_group");
    // Nine digits at most keep the number within 32 bits, so stoul cannot throw and the cast loses
    // nothing.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos ||
        name.size() > 9) {
        return std::nullopt;
    }
    return static_cast<unsigned>(std::stoul(name));
}

std::vector<PciAddress> PciSysfs::GroupMembers(unsigned group) const {
    return AddressesIn(root_ / IOMMU_GROUPS / std::to_string(group) / "devices");
}

bool PciSysfs::HasIommuGroups() const {
    std::error_code error;
    fs::directory_iterator groups(root_ / IOMMU_GROUPS, error);
    // A missing folder sets `error` and an empty one equals the end iterator; both mean no groups.
    return !error && groups != fs::directory_iterator();
}

}  // namespace vfio
