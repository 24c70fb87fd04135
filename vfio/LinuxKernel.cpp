/*
 * Passes each request to one Linux system call and turns a failure into a return value, so callers
 * need not look at errno. It keeps no state: descriptors and mappings belong to the caller, who
 * must close and unmap them.
 */
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

#include "vfio/Kernel.h"

namespace vfio {

namespace {

// Reads errno right after the failing call, before another can overwrite it; ENOENT comes back as
// -2.
template <class T>
T OrErrno(T result) {
    return result < 0 ? static_cast<T>(-errno) : result;
}

}  // namespace

int LinuxKernel::Open(const std::string& path, int flags) {
    return OrErrno(::open(path.c_str(), flags | O_CLOEXEC));
}

int LinuxKernel::Close(int fd) {
    return OrErrno(::close(fd));
}

int LinuxKernel::Ioctl(int fd, unsigned long request, uintptr_t argument) {
    return OrErrno(::ioctl(fd, request, argument));
}

void* LinuxKernel::Map(size_t length, int fd, uint64_t offset, int* error) {
    void* address =
        ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, static_cast<off_t>(offset));
    // mmap marks failure with MAP_FAILED, not null; `error` is left alone on success.
    if (address != MAP_FAILED) return address;
    *error = -errno;
    return nullptr;
}

int LinuxKernel::Unmap(void* address, size_t length) {
    return OrErrno(::munmap(address, length));
}

ssize_t LinuxKernel::ReadAt(int fd, void* buffer, size_t size, uint64_t offset) {
    return OrErrno(::pread(fd, buffer, size, static_cast<off_t>(offset)));
}

ssize_t LinuxKernel::WriteAt(int fd, const void* buffer, size_t size, uint64_t offset) {
    return OrErrno(::pwrite(fd, buffer, size, static_cast<off_t>(offset)));
}

uint64_t LinuxKernel::LockedMemoryLimit() {
    rlimit limit{};
    // A failed query counts as a limit of 0 bytes.
    if (::getrlimit(RLIMIT_MEMLOCK, &limit) != 0) return 0;
    return limit.rlim_cur;
}

}  // namespace vfio
