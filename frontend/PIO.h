#pragma once

#include <chrono>

#include "pcie/RegisterBlock.h"

namespace kaldo {

// Window onto one parallel I/O core: a data word and write-one-to-set / write-one-to-clear
// registers that change output bits without a read-modify-write.
class PIO {
public:
    // A pulse given right after the window is built (the module's reset pulse).
    struct InitialPulse {
        uint32_t mask;
        std::chrono::microseconds duration;
    };

    PIO(PCIDeviceBase* device, unsigned bar, uint64_t offset);
    PIO(PCIDeviceBase* device, unsigned bar, uint64_t offset, InitialPulse pulse);
    PIO(const PIO&) = delete;
    PIO& operator=(const PIO&) = delete;

    uint32_t Read() const;
    void Write(uint32_t value) const;
    void SetBits(uint32_t mask) const;
    void ClearBits(uint32_t mask) const;
    // Output bits of `mask` high for `duration`, then low again.
    void Pulse(uint32_t mask, std::chrono::microseconds duration) const;

private:
    RegisterBlock registers;
};

}  // namespace kaldo
