/*
 * Stores one fully writable 32-bit word, 0 after reset, which Value reads back through the
 * register file.
 */
#include "sim/cores/ReceiveSetting.h"

namespace sim {

namespace {

constexpr uint32_t VALUE = 0x00;

constexpr RegisterRow REGISTERS[] = {
    {VALUE, 0, 0xFFFFFFFF},
};

}  // namespace

ReceiveSetting::ReceiveSetting(uint32_t bar, uint64_t base)
    : RegisterFile(bar, base, WINDOW, REGISTERS) {}

uint32_t ReceiveSetting::Value() const {
    return Get(VALUE);
}

}  // namespace sim
