#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "vfio/Kernel.h"

// A kernel with VFIO and one board behind it, as far as the platform sees it through its
// system calls. It logs every call by name ("open group", "VFIO_SET_IOMMU", "mmap BAR 4"...),
// keeps the descriptors and mappings it handed out, and fails any call by name on request.
class FakeKernel final : public vfio::Kernel {
public:
    struct Region {
        uint64_t size;
        uint32_t flags;
    };

    FakeKernel();

    // The call named `name` fails with -error after `skip` successful calls of it.
    void Fail(const std::string& name, int error, int skip = 0);
    void Recover(const std::string& name);

    int Open(const std::string& path, int flags) override;
    int Close(int fd) override;
    int Ioctl(int fd, unsigned long request, uintptr_t argument) override;
    using Kernel::Ioctl;
    void* Map(size_t length, int fd, uint64_t offset, int* error) override;
    int Unmap(void* address, size_t length) override;
    ssize_t ReadAt(int fd, void* buffer, size_t size, uint64_t offset) override;
    ssize_t WriteAt(int fd, const void* buffer, size_t size, uint64_t offset) override;
    uint64_t LockedMemoryLimit() override { return memlock; }

    // The kernel's answers.
    std::set<std::string> boards = {"0000:03:00.0"};
    bool viable = true;
    uint32_t configIds = 0xE0051172;     // device ID << 16 | vendor ID
    uint16_t command = 0x0002;           // memory space on, as vfio-pci leaves it
    std::map<uint32_t, Region> regions;  // by VFIO region index
    uint32_t msiVectors = 1;
    uint32_t intxLines = 1;
    uint64_t iommuPageSizes = 0x40201000;                   // 4 KiB, 2 MiB, 1 GiB
    std::vector<std::pair<uint64_t, uint64_t>> iovaRanges;  // inclusive; empty: no capability
    uint64_t memlock = 64 << 20;

    // What it saw.
    std::vector<std::string> calls;
    std::map<int, std::string> openFds;  // fd -> "container", "group" or "device"
    std::map<void*, size_t> mappings;
    std::map<uint64_t, std::pair<uint64_t, uint64_t>> dma;  // iova -> (vaddr, size)
    std::vector<uint32_t> dmaFlags;
    int triggerFd = -1;  // the eventfd VFIO signals the interrupt on
    uint32_t triggerIndex = 0;
    std::atomic<int> unmasks{0};
    std::atomic<int> loopbacks{0};

private:
    bool Failing(const std::string& name, int* error);
    int NewFd(const std::string& kind);
    int IoctlOf(const std::string& kind, unsigned long request, uintptr_t argument);
    int DmaIoctl(unsigned long request, uintptr_t argument);
    int IommuInfo(uintptr_t argument);
    int SetIrqs(uintptr_t argument);

    struct Failure {
        int error;
        int skip;
    };
    std::recursive_mutex mutex_;  // the interrupt thread unmasks while a test calls
    std::map<std::string, Failure> failures_;
    int nextFd_ = 100;
};
