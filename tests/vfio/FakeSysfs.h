#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// A machine's sysfs and /dev/vfio as plain files and links in a temporary folder: the root that
// the VFIO platform reads instead of "/". Removed with the object.
class FakeSysfs {
public:
    struct Bar {
        uint64_t start;
        uint64_t end;
        uint64_t flags;
    };
    static constexpr uint64_t MEM = 0x200;
    static constexpr uint64_t MEM_64 = 0x100000;
    static constexpr uint64_t IO = 0x100;

    FakeSysfs();
    ~FakeSysfs();

    const std::filesystem::path& Root() const { return root_; }

    // A PCI function; the resource file lists `bars` then zeros up to six lines.
    void AddDevice(const std::string& address, uint32_t vendor, uint32_t device,
                   const std::vector<Bar>& bars = {}, unsigned irq = 0);
    void Bind(const std::string& address, const std::string& driver);
    void SetGroup(const std::string& address, unsigned group);
    // /dev/vfio/vfio, the node that the kernel's VFIO makes.
    void LoadVfio();
    // A module board bound to vfio-pci, by default at 0000:03:00.0 in IOMMU group 12, with VFIO
    // loaded.
    void AddBoard(const std::string& address = "0000:03:00.0", unsigned group = 12);

private:
    std::filesystem::path Device(const std::string& address) const;

    std::filesystem::path root_;
};
