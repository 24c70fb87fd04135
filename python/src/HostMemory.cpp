/*
 * Allocates the page-aligned memory that DMA transfers write into and shows it to Python as numpy
 * arrays without copying. A DmaBuffer shares ownership of its HostMemory with each array made by
 * View, so the memory outlives the Python buffer object while an array is left. View also leaves a
 * weak reference with the memory, through which InvalidateViews later turns the arrays read-only.
 * Range is the common bounds check for a stretch of a buffer. Whatever touches the list of views
 * needs the interpreter lock.
 */
#include "HostMemory.h"

#include <pybind11/numpy.h>

#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>

namespace py = pybind11;

namespace ostrelpy {

HostMemory::HostMemory(size_t bytes) {
    if (bytes == 0) throw std::invalid_argument("a DMA buffer needs at least one byte");
    // Rounds up to whole pages: 1 and 4096 both give 4096, 4097 gives 8192. std::aligned_alloc
    // also wants a size that is a multiple of the alignment, which this ensures.
    size = (bytes + PAGE - 1) / PAGE * PAGE;
    data = static_cast<uint8_t*>(std::aligned_alloc(PAGE, size));
    if (data == nullptr) throw std::bad_alloc();
}

HostMemory::~HostMemory() {
    std::free(data);
}

void HostMemory::AddView(const py::object& view) {
    // Calling a dead weak reference gives None. Dropping those first keeps the list from growing
    // when a host makes a new view for every frame.
    std::erase_if(views, [](const py::weakref& ref) { return ref().is_none(); });
    views.emplace_back(view);
}

void HostMemory::InvalidateViews() {
    for (const py::weakref& ref : views) {
        py::object view = ref();
        if (!view.is_none()) view.attr("flags").attr("writeable") = false;
    }
    // The views are forgotten once they are read-only. If the buffer is locked again, old arrays
    // stay read-only and only arrays made from then on are tracked.
    views.clear();
}

ByteRange Range(const DmaBuffer& buffer, size_t offset, const py::object& length) {
    const size_t size = buffer.memory->Size();
    // An offset equal to the size passes and leaves an empty range. This test must come first,
    // since size - offset below would wrap for a larger offset.
    if (offset > size) {
        throw py::value_error("offset " + std::to_string(offset) + " lies past the buffer's " +
                              std::to_string(size) + " bytes");
    }
    const size_t bytes = length.is_none() ? size - offset : length.cast<size_t>();
    // Comparing with the remainder avoids the sum offset + bytes, which could wrap. With 8192
    // bytes and offset 8000, a length of None gives 192, and 200 is refused.
    if (bytes > size - offset) {
        throw py::value_error(std::to_string(bytes) + " bytes at offset " + std::to_string(offset) +
                              " do not fit in the buffer's " + std::to_string(size) + " bytes");
    }
    return {buffer.memory->Data() + offset, bytes};
}

namespace {

// Frames as the board writes them: per firing, `samples` rows of `channels` int16 values.
py::array_t<int16_t> View(DmaBuffer& buffer, size_t firings, size_t samples, size_t channels,
                          size_t offset) {
    HostMemory& memory = *buffer.memory;
    if (!memory.Locked()) throw py::value_error("the buffer is not locked for DMA");
    // The memory starts on a page boundary, so an even offset is enough to align the int16 values.
    if (offset % alignof(int16_t) != 0) throw py::value_error("offset must be even");
    const size_t bytes = firings * samples * channels * sizeof(int16_t);
    // Called only for its check, which raises when the frames do not fit: 2 firings of 100 samples
    // and 32 channels need 12800 bytes after the offset.
    Range(buffer, offset, py::int_(bytes));
    // The view's base holds the memory: it lives as long as the view.
    auto* holder = new std::shared_ptr<HostMemory>(buffer.memory);
    py::capsule base(holder, [](void* p) { delete static_cast<std::shared_ptr<HostMemory>*>(p); });
    const auto i16 = static_cast<py::ssize_t>(sizeof(int16_t));
    const auto c = static_cast<py::ssize_t>(channels), s = static_cast<py::ssize_t>(samples);
    // Shape first, then the strides in bytes. With 100 samples of 32 channels, the next firing is
    // 6400 bytes on, the next sample 64 and the next channel 2.
    py::array_t<int16_t> view({static_cast<py::ssize_t>(firings), s, c},
                              {s * c * i16, c * i16, i16},
                              reinterpret_cast<int16_t*>(memory.Data() + offset), base);
    memory.AddView(view);
    return view;
}

}  // namespace

void BindDmaBuffer(py::module_& module) {
    py::class_<DmaBuffer>(module, "DmaBuffer",
                          R"(Page-aligned host memory for the board's DMA engine.

The size is rounded up to whole 4096-byte pages, because the engine writes whole pages. Lock it
on a module (Module.lock_dma_buffer) before any transfer names it. Its views (view()) are numpy
arrays over this memory, without a copy; the memory lives until the buffer object, every module
that holds it locked and every view are gone. When the last lock is released its views turn
read-only: they keep the last data and stay valid, but the board no longer writes into them.)")
        .def(
            py::init([](size_t nbytes) { return DmaBuffer{std::make_shared<HostMemory>(nbytes)}; }),
            py::arg("nbytes"), "Allocates at least `nbytes` bytes, rounded up to whole pages.")
        .def_property_readonly(
            "nbytes", [](const DmaBuffer& b) { return b.memory->Size(); }, "Size in bytes.")
        .def_property_readonly(
            "address",
            [](const DmaBuffer& b) { return reinterpret_cast<uintptr_t>(b.memory->Data()); },
            "Host address of the first byte (page aligned).")
        .def_property_readonly(
            "locked", [](const DmaBuffer& b) { return b.memory->Locked(); },
            "Whether a module holds the buffer locked for DMA.")
        .def("view", &View, py::arg("firings"), py::arg("samples"), py::arg("channels") = 32,
             py::arg("offset") = 0,
             R"(The received data at byte `offset` as an int16 array (firings, samples, channels).

Each firing's receive is `samples` rows of `channels` little-endian int16 values, as the board
writes them into DDR4 and the DMA engine copies them. The array is a view of this buffer (no
copy) and keeps its memory alive. Needs the buffer locked; raises ValueError when the frames do
not fit.)")
        .def("__len__", [](const DmaBuffer& b) { return b.memory->Size(); });
}

}  // namespace ostrelpy
