#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "backplane/IAvalonMaster.h"

namespace backplane {

// A window of N consecutive 32-bit registers on the backplane's Avalon bus, with one shadow word
// per register. A read stores the register into its shadow; a write sends the shadow, so callers
// change the shadow first. With 8-bit addresses only the low byte of base + 4 i reaches the bus.
template <typename T, size_t N>
class AvalonRegisters {
  public:
    AvalonRegisters(IAvalonMaster<T, uint32_t>* master, uint32_t base)
        : base(base), master(master) {}

    uint32_t Read(size_t i) {
        shadow[i] = master->Read(Address(i));
        return shadow[i];
    }

    void Write(size_t i) { master->Write(Address(i), shadow[i]); }

    void Write(size_t i, uint32_t value) {
        shadow[i] = value;
        Write(i);
    }

    uint32_t& Shadow(size_t i) { return shadow[i]; }

    T Address(size_t i) const { return static_cast<T>(base + 4 * i); }

  private:
    uint32_t base;
    std::array<uint32_t, N> shadow{};
    IAvalonMaster<T, uint32_t>* master;
};

}  // namespace backplane
