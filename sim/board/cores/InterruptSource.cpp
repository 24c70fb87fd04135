/*
 * Ties a single register to the interrupt line: a read returns the line's source at that moment
 * instead of the stored value, and a full-width write of 1 acknowledges it.
 */
#include "sim/board/cores/InterruptSource.h"

#include "sim/bus/InterruptLine.h"

namespace sim {

namespace {

constexpr uint32_t IRQ_SOURCE = 0x00;  // read: source number; write IRQ_ACKNOWLEDGE: acknowledge
constexpr uint32_t IRQ_ACKNOWLEDGE = 1;
constexpr uint32_t WHOLE_REGISTER = 0xFFFFFFFF;  // lanes of a 32-bit write

constexpr RegisterRow REGISTERS[] = {
    {IRQ_SOURCE, 0, 0},
};

}  // namespace

InterruptSource::InterruptSource(uint32_t bar, uint64_t base, InterruptLine& line)
    : RegisterFile(bar, base, WINDOW, REGISTERS), line_(line) {}

uint32_t InterruptSource::OnRead(uint32_t reg, uint32_t stored) const {
    return reg == IRQ_SOURCE ? line_.Source() : stored;
}

void InterruptSource::OnWrite(uint32_t reg, uint32_t written, uint32_t lanes) {
    // A write of 1 that does not cover all four byte lanes is ignored, as is any other value.
    if (reg == IRQ_SOURCE && lanes == WHOLE_REGISTER && written == IRQ_ACKNOWLEDGE)
        line_.Acknowledge();
}

}  // namespace sim
