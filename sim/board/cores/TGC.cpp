/*
 * Backs the gain control word and the sample memory with plain stored registers and decodes their
 * fields on request, keeping no state of its own.
 */
#include "sim/board/cores/TGC.h"

#include <array>

#include "frontend/TGCRegisters.h"

namespace sim {

namespace {

using namespace kaldo::tgc;

constexpr RegisterRow CONTROL_REGISTERS[] = {{CONTROL, 0, 0xFFFFFFFF}};

// The sample memory as 512 registers of two 16-bit words each.
constexpr auto SAMPLE_REGISTERS = [] {
    std::array<RegisterRow, SAMPLE_WORDS / 2> table{};
    for (uint32_t i = 0; i < table.size(); ++i) table[i] = {4 * i, 0, 0xFFFFFFFF};
    return table;
}();

}  // namespace

TGCControl::TGCControl(uint32_t bar, uint64_t base)
    : RegisterFile(bar, base, WINDOW, CONTROL_REGISTERS) {}

bool TGCControl::Enabled() const {
    return Get(CONTROL) & CONTROL_ENABLE;
}

uint32_t TGCControl::Count() const {
    return (Get(CONTROL) & CONTROL_COUNT) >> 16;
}

TGCSamples::TGCSamples(uint32_t bar, uint64_t base)
    : RegisterFile(bar, base, WINDOW, SAMPLE_REGISTERS) {}

// Two samples share a register, the even one in the low half: word 5 is the upper 16 bits at
// offset 8. A count above SAMPLE_WORDS is cut to the memory's size.
std::vector<uint16_t> TGCSamples::Words(uint32_t count) const {
    std::vector<uint16_t> words;
    for (uint32_t i = 0; i < count && i < SAMPLE_WORDS; ++i) {
        words.push_back(static_cast<uint16_t>(Get(4 * (i / 2)) >> (16 * (i % 2))));
    }
    return words;
}

}  // namespace sim
