/*
 * Brings the clock generator up and reports its lock state over SPI. Configure resets the chip and
 * then sends the stored register export, which TableWords turns into a list of words, replacing
 * two output dividers according to the TX range. The lock queries and EnableSysref are separate
 * calls that a caller makes once the chip is configured.
 */
#include "frontend/LMK04821.h"

#include <regex>
#include <string>

#include "OstrelExceptions.h"
#include "frontend/PIO.h"
#include "frontend/SPI.h"
#include "module/BoardMap.h"

namespace kaldo {

namespace {

constexpr const char* REGISTER_TABLE =
#include "frontend/LMK04821Table.inc"
    ;

constexpr uint32_t FIRST_TABLE_REGISTER = 256;
constexpr uint32_t LAST_TABLE_REGISTER = 366;
constexpr uint32_t DIVIDER_OUT0 = 256;  // clock output 0 divider
constexpr uint32_t DIVIDER_OUT2 = 264;  // clock output 2 divider
constexpr uint32_t DIVIDER_RANGE1 = 30;
constexpr uint32_t DIVIDER_RANGE2 = 15;

// Bit 23 marks a read: 0x800000 | (386 << 8) = 0x818200.
constexpr uint32_t READ_PLL1_STATUS = 0x818200;  // read register 386
constexpr uint32_t READ_PLL2_STATUS = 0x818300;  // read register 387
constexpr uint32_t PLL_LOCKED = 1u << 1;

// Divider 30 for register 256 gives 0x01001E, and divider 15 gives 0x01000F.
constexpr uint32_t Word(uint32_t reg, uint32_t data) {
    return (reg << 8) | data;
}

}  // namespace

LMK04821::LMK04821(SPI* spi, PIO* resetPio, PIO* controlPio)
    : spi(spi), resetPio(resetPio), controlPio(controlPio) {}

void LMK04821::Send(uint32_t word) {
    spi->Transfer(static_cast<uint8_t>(chipSelect), {&word, 1}, {});
}

// Reset the chip with SYNC held, set up its SPI and PLL1 pins, then load the table.
void LMK04821::Configure(int32_t range) {
    controlPio->SetBits(board::CONTROL_LMK_SYNC);
    resetPio->Pulse(board::RESET_LMK, std::chrono::microseconds(1000));
    for (uint32_t word : {0x000080u, 0x000010u, 0x014902u, 0x014A03u}) Send(word);
    controlPio->ClearBits(board::CONTROL_LMK_SYNC);
    // Register 0x14A takes its second value only after SYNC is released. It is number 330, inside
    // the table's range, so an export line for it is sent later and has the last word.
    Send(0x014A33);
    ProgramRegisters(range);
}

std::vector<uint32_t> LMK04821::TableWords(std::string_view text, int32_t range) {
    if (range != 1 && range != 2) {
        throw LMK04821Exception("Invalid tx frequency range: " + std::to_string(range));
    }
    const uint32_t divider = range == 1 ? DIVIDER_RANGE1 : DIVIDER_RANGE2;
    // The dot does not cross a line end, so a line yields at most one match, and the greedy middle
    // part makes group 2 the last hex number on that line. Lines that do not fit are passed over.
    static const std::regex LINE("R([0-9]+).+(0[xX][0-9a-fA-F]+)");
    std::vector<uint32_t> words;
    // The iterator points into this copy, so it has to live as long as the loop.
    const std::string table(text);
    for (std::sregex_iterator it(table.begin(), table.end(), LINE), end; it != end; ++it) {
        const unsigned long reg = std::stoul((*it)[1]);
        if (reg < FIRST_TABLE_REGISTER || reg > LAST_TABLE_REGISTER) continue;
        uint32_t word = static_cast<uint32_t>(std::stoul((*it)[2], nullptr, 16));
        // The export's whole word is discarded for these two registers; the others go out as
        // stored.
        if (reg == DIVIDER_OUT0 || reg == DIVIDER_OUT2) word = Word(reg, divider);
        words.push_back(word);
    }
    return words;
}

void LMK04821::ProgramRegisters(int32_t range) {
    // The full list is built before the first transfer, so an invalid range throws with no table
    // word sent.
    for (uint32_t word : TableWords(REGISTER_TABLE, range)) Send(word);
}

bool LMK04821::ReadLockBit(uint32_t query) {
    uint32_t answer = 0;
    spi->Transfer(static_cast<uint8_t>(chipSelect), {&query, 1}, {&answer, 1});
    return answer & PLL_LOCKED;
}

bool LMK04821::IsPll1Locked() {
    return ReadLockBit(READ_PLL1_STATUS);
}

bool LMK04821::IsPll2Locked() {
    return ReadLockBit(READ_PLL2_STATUS);
}

// SYSREF on for JESD204B: four register writes, in this order.
void LMK04821::EnableSysref() {
    // Register 0x143 is written twice, 0x11 and then 0x12, so the two writes cannot be merged.
    for (uint32_t word : {0x0144FFu, 0x014311u, 0x014312u, 0x013902u}) Send(word);
}

}  // namespace kaldo
