#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace kaldo {

class SPI;
class PIO;

// The LMK04821 dual-PLL clock generator: programmed over its SPI master from a stored register
// export, with its PLL lock flags and its SYSREF output for JESD204B synchronisation.
class LMK04821 {
public:
    LMK04821(SPI* spi, PIO* resetPio, PIO* controlPio);

    void Configure(int32_t range);
    void ProgramRegisters(int32_t range);
    bool IsPll1Locked();
    bool IsPll2Locked();
    void EnableSysref();

    // The words sent for a TX frequency range, in order, from a register export text.
    static std::vector<uint32_t> TableWords(std::string_view text, int32_t range);

private:
    void Send(uint32_t word);
    bool ReadLockBit(uint32_t query);

    SPI* spi;
    PIO* resetPio;
    PIO* controlPio;
    int chipSelect = 0;
};

}  // namespace kaldo
