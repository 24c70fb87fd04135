/*
 * Exposes a single register at offset 0 as a register file, read by the simulation through
 * Value().
 */
#include "sim/board/cores/RxRegister.h"

namespace sim {

namespace {

constexpr uint32_t VALUE = 0x00;
constexpr RegisterRow REGISTERS[] = {{VALUE, 0, 0xFFFFFFFF}};

}  // namespace

RxRegister::RxRegister(uint32_t bar, uint64_t base) : RegisterFile(bar, base, WINDOW, REGISTERS) {}

uint32_t RxRegister::Value() const {
    return Get(VALUE);
}

}  // namespace sim
