#pragma once

#include <chrono>
#include <cstdint>
#include <span>

#include "pcie/RegisterBlock.h"

namespace kaldo {

// Polled driver of one SPI master core moving 24-bit words.
class SPI {
public:
    SPI(PCIDeviceBase* device, unsigned bar, uint64_t offset, std::chrono::milliseconds timeout);
    SPI(const SPI&) = delete;
    SPI& operator=(const SPI&) = delete;

    // Sends every word of tx; stores the received words into rx unless rx is empty (then it must
    // be at least as long as tx). True once the last word has left the shift register.
    bool Transfer(uint8_t chipSelect, std::span<const uint32_t> tx, std::span<uint32_t> rx);

private:
    void WaitFor(uint32_t mask, uint32_t value) const;

    RegisterBlock registers;
    std::chrono::milliseconds timeout;
};

}  // namespace kaldo
