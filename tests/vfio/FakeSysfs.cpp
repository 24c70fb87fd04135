/*
 * Builds the folders, text files and links of a small sysfs tree under a temporary root and
 * deletes them with the object. AddDevice has to come first for an address, because it creates the
 * device folder in which Bind and SetGroup place their links. AddBoard runs the whole sequence for
 * one board.
 */
#include "FakeSysfs.h"

#include <fmt/format.h>
#include <unistd.h>

#include <fstream>

namespace fs = std::filesystem;

namespace {

constexpr uint32_t BAR_LINES = 13;  // six BARs, the ROM, and the bridge windows

// Creates missing parent folders and replaces any earlier content.
void Write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

}  // namespace

FakeSysfs::FakeSysfs() {
    // The process ID and the object's address keep test processes and objects that exist at the
    // same time in separate folders.
    const std::string name = fmt::format("ostrel-vfio-{}-{}", getpid(), fmt::ptr(this));
    root_ = fs::temp_directory_path() / name;
    fs::create_directories(root_ / "sys/bus/pci/devices");
    fs::create_directories(root_ / "sys/kernel/iommu_groups");
    fs::create_directories(root_ / "dev");
}

FakeSysfs::~FakeSysfs() {
    std::error_code error;
    // The overload with an error code does not throw on a failed removal, which matters in a
    // destructor.
    fs::remove_all(root_, error);
}

fs::path FakeSysfs::Device(const std::string& address) const {
    return root_ / "sys/bus/pci/devices" / address;
}

void FakeSysfs::AddDevice(const std::string& address, uint32_t vendor, uint32_t device,
                          const std::vector<Bar>& bars, unsigned irq) {
    Write(Device(address) / "vendor", fmt::format("{:#06x}\n", vendor));
    Write(Device(address) / "device", fmt::format("{:#06x}\n", device));
    Write(Device(address) / "irq", fmt::format("{}\n", irq));
    std::string resource;
    for (uint32_t line = 0; line < BAR_LINES; ++line) {
        // Lines past the end of bars are written as zeros, so the file has 13 lines whatever the
        // caller passes.
        const Bar bar = line < bars.size() ? bars[line] : Bar{0, 0, 0};
        resource += fmt::format("{:#018x} {:#018x} {:#018x}\n", bar.start, bar.end, bar.flags);
    }
    Write(Device(address) / "resource", resource);
}

void FakeSysfs::Bind(const std::string& address, const std::string& driver) {
    const fs::path target = root_ / "sys/bus/pci/drivers" / driver;
    fs::create_directories(target);
    // Creating a link over an existing one would throw; removing the old one first lets a device
    // be bound again to another driver.
    fs::remove(Device(address) / "driver");
    fs::create_directory_symlink(target, Device(address) / "driver");
}

// Links group and device in both directions. Calling it twice for one address throws, because the
// links already exist.
void FakeSysfs::SetGroup(const std::string& address, unsigned group) {
    const fs::path folder = root_ / "sys/kernel/iommu_groups" / std::to_string(group);
    fs::create_directories(folder / "devices");
    fs::create_directory_symlink(Device(address), folder / "devices" / address);
    fs::create_directory_symlink(folder, Device(address) / "iommu_group");
}

void FakeSysfs::LoadVfio() {
    Write(root_ / "dev/vfio/vfio", "");
}

void FakeSysfs::AddBoard(const std::string& address, unsigned group) {
    // End addresses are inclusive: BAR 0 spans 0x10000 bytes and BAR 4 spans 0x4000000.
    AddDevice(address, 0x1172, 0xE005,
              {{0xF0000000, 0xF000FFFF, MEM},
               {0, 0, 0},
               {0, 0, 0},
               {0, 0, 0},
               {0x4000000000, 0x4003FFFFFF, MEM | MEM_64}},
              35);
    Bind(address, "vfio-pci");
    SetGroup(address, group);
    LoadVfio();
}
