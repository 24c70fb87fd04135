#pragma once

#include <pybind11/pybind11.h>

#include <bitset>
#include <memory>
#include <string>

#include "ModuleHandle.h"

namespace ostrelpy {

using Module = pybind11::class_<ModuleHandle, std::shared_ptr<ModuleHandle>>;

// A driver operation as a method of the Python module object: the arguments converted by
// pybind11, the call made through ModuleHandle::Call.
template <class R, class... A>
auto Op(R (IOstrel::*method)(A...)) {
    return [method](ModuleHandle& handle, A... args) -> R {
        return handle.Call([&](IOstrel& m) -> R { return (m.*method)(args...); });
    };
}

// Bit sets from Python: an int whose bit i is channel (or group) i, or a sequence of N truth
// values, element i for channel i.
template <size_t N>
std::bitset<N> ToBitset(const pybind11::handle& value) {
    std::bitset<N> bits;
    if (pybind11::isinstance<pybind11::int_>(value)) {
        std::string raw;
        try {
            raw = pybind11::bytes(value.attr("to_bytes")((N + 7) / 8, "little"));
        } catch (pybind11::error_already_set&) {  // negative, or too many bits
            throw pybind11::value_error("a mask of " + std::to_string(N) + " bits is 0 to 2**" +
                                        std::to_string(N) + " - 1");
        }
        for (size_t i = 0; i < N; ++i) bits[i] = (static_cast<uint8_t>(raw[i / 8]) >> (i % 8)) & 1;
        return bits;
    }
    pybind11::sequence items = pybind11::reinterpret_borrow<pybind11::sequence>(value);
    if (items.size() != N) {
        throw pybind11::value_error("expected " + std::to_string(N) + " values, got " +
                                    std::to_string(items.size()));
    }
    for (size_t i = 0; i < N; ++i) bits[i] = pybind11::bool_(items[i]);
    return bits;
}

void BindIdentity(Module& module);
void BindFrontEnd(Module& module);
void BindTransmit(Module& module);
void BindSequencer(Module& module);
void BindDataPath(pybind11::module_& scope, Module& module);
void BindFirmware(Module& module);

}  // namespace ostrelpy
