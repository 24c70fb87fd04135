#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace vfio {

// Every system call through which the platform reaches the kernel's VFIO: opening the container,
// group and device nodes, their ioctls, mapping BARs and reading config space. The library uses
// LinuxKernel; tests put a kernel of their own in its place. Each call returns what the system
// call returns, with -errno in place of -1.
class Kernel {
public:
    virtual ~Kernel() = default;

    virtual int Open(const std::string& path, int flags) = 0;
    virtual int Close(int fd) = 0;
    virtual int Ioctl(int fd, unsigned long request, uintptr_t argument) = 0;
    // A shared read/write mapping of `length` bytes of `fd` at `offset`; null on failure with
    // -errno in `error`.
    virtual void* Map(size_t length, int fd, uint64_t offset, int* error) = 0;
    virtual int Unmap(void* address, size_t length) = 0;
    virtual ssize_t ReadAt(int fd, void* buffer, size_t size, uint64_t offset) = 0;
    virtual ssize_t WriteAt(int fd, const void* buffer, size_t size, uint64_t offset) = 0;
    // This process's limit of memory that the IOMMU may pin (RLIMIT_MEMLOCK), in bytes.
    virtual uint64_t LockedMemoryLimit() = 0;

    template <class T>
    int Ioctl(int fd, unsigned long request, T* argument) {
        return Ioctl(fd, request, reinterpret_cast<uintptr_t>(argument));
    }
};

// The real system calls.
class LinuxKernel final : public Kernel {
public:
    int Open(const std::string& path, int flags) override;
    int Close(int fd) override;
    int Ioctl(int fd, unsigned long request, uintptr_t argument) override;
    using Kernel::Ioctl;
    void* Map(size_t length, int fd, uint64_t offset, int* error) override;
    int Unmap(void* address, size_t length) override;
    ssize_t ReadAt(int fd, void* buffer, size_t size, uint64_t offset) override;
    ssize_t WriteAt(int fd, const void* buffer, size_t size, uint64_t offset) override;
    uint64_t LockedMemoryLimit() override;
};

}  // namespace vfio
