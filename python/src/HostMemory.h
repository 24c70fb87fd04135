#pragma once

#include <pybind11/pybind11.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace ostrelpy {

// Host memory the board's DMA engine writes into: whole 4 KiB pages, page aligned, because the
// engine writes whole pages. It is owned by C++ and shared by the Python buffer object, by every
// module that holds it locked and by every numpy view of it, so it is freed only when none of
// them is left: a view never dangles, and memory is never freed while a board may write into it.
// The lock count may change on any thread; the views are Python objects and are only touched with
// the interpreter lock held.
class HostMemory {
public:
    static constexpr size_t PAGE = 4096;

    explicit HostMemory(size_t bytes);
    ~HostMemory();
    HostMemory(const HostMemory&) = delete;
    HostMemory& operator=(const HostMemory&) = delete;

    uint8_t* Data() const { return data; }
    size_t Size() const { return size; }
    bool Locked() const { return locks > 0; }

    void Lock() { ++locks; }
    // Returns whether that was the last lock: then the views are to be invalidated.
    bool Unlock() { return --locks == 0; }
    // Remembers a view so that it can be turned read-only when the memory is released.
    void AddView(const pybind11::object& view);
    // A released buffer is no longer the board's: its views keep the last data but become
    // read-only, and their memory stays valid for as long as they live.
    void InvalidateViews();

private:
    uint8_t* data = nullptr;
    size_t size = 0;
    std::atomic<int> locks{0};
    std::vector<pybind11::weakref> views;
};

// The Python object ostrel.DmaBuffer.
struct DmaBuffer {
    std::shared_ptr<HostMemory> memory;
};

void BindDmaBuffer(pybind11::module_& module);

// The byte range [offset, offset + length) of `buffer`, checked to lie inside it; a length of
// None means the rest of the buffer.
struct ByteRange {
    uint8_t* address;
    size_t length;
};
ByteRange Range(const DmaBuffer& buffer, size_t offset, const pybind11::object& length);

}  // namespace ostrelpy
