/*
 * Turns front end settings into register words sent over SPI. Initialize comes first: it powers
 * the chip, loads the setup words and throws if the chip does not answer. The gain, filter,
 * termination and DTGC setters go through Update, which reads a register, replaces one masked
 * field and writes the result back, so neighbouring fields survive. Such a change takes four SPI
 * transfers, and no other write to that register may fall between them.
 */
#include "frontend/AFE58JD18.h"

#include <array>
#include <string>

#include "OstrelExceptions.h"
#include "frontend/AFE58JD18Registers.h"
#include "frontend/PIO.h"
#include "frontend/SPI.h"
#include "module/BoardMap.h"

namespace kaldo {

using namespace afe;

namespace {

// Control PIO bits that power each front end up.
constexpr uint32_t AFE_ENABLE[] = {board::CONTROL_AFE0_ENABLE, board::CONTROL_AFE1_ENABLE};

// Bring-up words, in order; the last one turns register read-back on for the presence check.
constexpr std::array<uint32_t, 8> SETUP = {0x010074, 0x038010, 0x040001, 0x490004,
                                           0x530003, 0x4B0100, 0x500002, 0x000002};
constexpr uint32_t PRESENCE_VALUE = 0x74;

// Word(0xC3, 0x2000) gives 0xC32000.
constexpr uint32_t Word(uint8_t address, uint16_t data) {
    return (static_cast<uint32_t>(address) << ADDRESS_SHIFT) | data;
}

}  // namespace

AFE58JD18::AFE58JD18(SPI* spi, PIO* pio, int index) : spi(spi), pio(pio), index(index) {}

void AFE58JD18::Send(uint32_t word) {
    spi->Transfer(static_cast<uint8_t>(chipSelect), {&word, 1}, {});
}

void AFE58JD18::Initialize() {
    // The enable table has two entries; another index skips power-up and goes straight to the
    // setup words.
    if (index == 0 || index == 1) pio->SetBits(AFE_ENABLE[index]);
    for (uint32_t word : SETUP) Send(word);
    const uint32_t query = Word(PRESENCE, 0);
    uint32_t answer = 0;
    spi->Transfer(static_cast<uint8_t>(chipSelect), {&query, 1}, {&answer, 1});
    // The first setup word stored 0x74 in this register, and the last one left read-back on, so
    // the query needs no switch before it. Only the low byte counts.
    if ((answer & 0xFF) != PRESENCE_VALUE) {
        throw AFE58JD18Exception("AFE58JD18 #" + std::to_string(index) + "not responding.");
    }
    Send(Word(SERIAL_CONTROL, 0));
}

// Read-back is on only around the read itself.
uint16_t AFE58JD18::ReadRegister(uint8_t address) {
    Send(Word(SERIAL_CONTROL, READBACK_ENABLE));
    const uint32_t query = Word(address, 0);
    uint32_t answer = 0;
    spi->Transfer(static_cast<uint8_t>(chipSelect), {&query, 1}, {&answer, 1});
    Send(Word(SERIAL_CONTROL, 0));
    return static_cast<uint16_t>(answer & DATA_MASK);
}

void AFE58JD18::WriteRegister(uint8_t address, uint16_t data) {
    Send(Word(address, data));
}

void AFE58JD18::Update(uint8_t address, uint16_t mask, uint16_t bits) {
    const uint16_t value = ReadRegister(address);
    // Register 0x2345 with mask 0x00F0 and bits 0x00D0 becomes 0x23D5; bits outside the mask are
    // dropped.
    WriteRegister(address, static_cast<uint16_t>((value & ~mask) | (bits & mask)));
}

void AFE58JD18::SetPGAGain(uint16_t gain) {
    Update(FILTER, FILTER_PGA_GAIN, static_cast<uint16_t>((gain & 1) << 13));
}

// Code 15 bypasses the filter; 0..14 select a cutoff with the bypass off.
void AFE58JD18::SetLPFCutoff(uint16_t cutoff) {
    if (cutoff == 15) {
        Update(LPF_BYPASS, LPF_BYPASS_ON, LPF_BYPASS_ON);
        return;
    }
    Update(LPF_BYPASS, LPF_BYPASS_ON, 0);
    // Codes above 15 keep their low four bits, so 16 selects cutoff 0.
    Update(FILTER, FILTER_LPF_CUTOFF, cutoff & FILTER_LPF_CUTOFF);
}

void AFE58JD18::SetActiveTermination(uint16_t endis, uint16_t term) {
    Update(TERMINATION, TERMINATION_ENABLE | TERMINATION_VALUE,
           static_cast<uint16_t>(((endis & 1) << 8) | ((term & 3) << 6)));
}

void AFE58JD18::SetLNAGain(uint16_t gain) {
    Update(TERMINATION, TERMINATION_LNA_GAIN, static_cast<uint16_t>((gain & 3) << 13));
}

void AFE58JD18::SetDTGC(uint16_t endis, uint16_t att) {
    // endis 1 with att 5 gives 0x80 | 0x50 = 0xD0.
    Update(DTGC, DTGC_ENABLE | DTGC_ATTENUATION,
           static_cast<uint16_t>(((endis & 1) << 7) | ((att & 7) << 4)));
}

void AFE58JD18::EnableTestPatterns() {
    // Replaces the whole register without reading it, unlike the setters above.
    WriteRegister(TEST_PATTERN, TEST_PATTERN_ON);
}

void AFE58JD18::DisableTestPatterns() {
    WriteRegister(TEST_PATTERN, 0);
}

}  // namespace kaldo
