/*
 * Interface of a register driver that holds plain pointers to its SPI and PIO, which it never
 * deletes and which must outlive it.
 */
#pragma once

#include <cstdint>

namespace kaldo {

class SPI;
class PIO;

// One AFE58JD18 analog front end (16 receive channels) on its own SPI master.
class AFE58JD18 {
public:
    AFE58JD18(SPI* spi, PIO* pio, int index);

    void Initialize();
    uint16_t ReadRegister(uint8_t address);
    void WriteRegister(uint8_t address, uint16_t data);
    void SetPGAGain(uint16_t gain);
    void SetLPFCutoff(uint16_t cutoff);
    void SetActiveTermination(uint16_t endis, uint16_t term);
    void SetLNAGain(uint16_t gain);
    void SetDTGC(uint16_t endis, uint16_t att);
    void EnableTestPatterns();
    void DisableTestPatterns();

private:
    void Send(uint32_t word);
    void Update(uint8_t address, uint16_t mask, uint16_t bits);

    SPI* spi;
    PIO* pio;
    // Stays 0 for each instance; index picks the power bit and the number in the error text.
    int chipSelect = 0;
    int index;
};

}  // namespace kaldo
