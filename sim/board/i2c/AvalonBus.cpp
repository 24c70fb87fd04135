#include "sim/board/i2c/AvalonBus.h"

namespace sim {

namespace {

constexpr uint32_t WORD_ALIGNMENT_MASK = 3;  // the byte lanes below a word address

}  // namespace

Core* AvalonBus::SlaveAt(uint32_t address) const {
    for (const auto& slave : slaves_) {
        if (slave->Contains(BAR, address)) return slave.get();
    }
    return nullptr;
}

// Addresses are byte addresses of whole words: the byte lanes below the word are not decoded.
uint32_t AvalonBus::Read(uint32_t address) {
    address &= ~WORD_ALIGNMENT_MASK;
    Core* slave = SlaveAt(address);
    return slave != nullptr ? slave->Read(address - slave->Base(), WORD_BYTES) : 0;
}

void AvalonBus::Write(uint32_t address, uint32_t value) {
    address &= ~WORD_ALIGNMENT_MASK;
    if (Core* slave = SlaveAt(address)) slave->Write(address - slave->Base(), value, WORD_BYTES);
}

uint32_t AvalonBus::Peek(uint32_t address) const {
    address &= ~WORD_ALIGNMENT_MASK;
    const Core* slave = SlaveAt(address);
    return slave != nullptr ? slave->Peek(address - slave->Base()) : 0;
}

}  // namespace sim
