#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <memory>
#include <utility>
#include <vector>

namespace ostrelpy {

// The scan library for Python (the submodule ostrel._ostrel.scan): sequences, sessions whose
// frames are views of their host buffers, recordings and B-mode images.
void BindSequences(pybind11::module_& scan);
void BindSession(pybind11::module_& scan);
void BindRecordings(pybind11::module_& scan);

// A vector handed to numpy without a copy: the array's base owns it.
template <class T>
pybind11::array_t<T> ToArray(std::vector<T>&& values, std::vector<pybind11::ssize_t> shape) {
    auto* owned = new std::vector<T>(std::move(values));
    pybind11::capsule base(owned, [](void* p) { delete static_cast<std::vector<T>*>(p); });
    return pybind11::array_t<T>(std::move(shape), owned->data(), base);
}

template <class T>
pybind11::array_t<T> ToArray(const std::vector<T>& values) {
    return ToArray(std::vector<T>(values), {static_cast<pybind11::ssize_t>(values.size())});
}

}  // namespace ostrelpy
