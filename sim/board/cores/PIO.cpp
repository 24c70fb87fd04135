#include "sim/board/cores/PIO.h"

#include "frontend/PIORegisters.h"

namespace sim {

namespace {

using namespace kaldo::pio;

// The core's other registers, which the driver leaves alone.
constexpr uint32_t DIRECTION = 0x04;      // 1 bits: bidirectional pins driven as outputs
constexpr uint32_t INTERRUPTMASK = 0x08;  // 1 bits: input pins that may interrupt
constexpr uint32_t EDGECAPTURE = 0x0C;    // edges seen on input pins; write 1 to clear
constexpr uint32_t ALL_BITS = 0xFFFFFFFF;

constexpr RegisterRow REGISTERS[] = {
    {DATA, 0, ALL_BITS},  // holds the output port; the input port comes from outside the core
    {DIRECTION, 0, ALL_BITS},
    {INTERRUPTMASK, 0, ALL_BITS},
    {EDGECAPTURE, 0, 0, ALL_BITS},
    {OUTSET, 0, 0},
    {OUTCLEAR, 0, 0},
};

}  // namespace

PIO::PIO(uint32_t bar, uint64_t base, InputPort inputs)
    : RegisterFile(bar, base, WINDOW, REGISTERS), inputs_(std::move(inputs)) {}

uint32_t PIO::Output() const {
    return Get(DATA);
}

uint64_t PIO::RisingEdges(uint32_t bit) const {
    return risingEdges_.at(bit).load();
}

void PIO::OnOutputChange(OutputChange change) {
    outputChange_ = std::move(change);
}

uint32_t PIO::OnRead(uint32_t reg, uint32_t stored) const {
    if (reg != DATA) return stored;
    return inputs_ ? inputs_() : stored;
}

void PIO::OnWrite(uint32_t reg, uint32_t written, uint32_t lanes) {
    (void)lanes;  // DATA's lanes are stored by the register file
    if (reg == OUTSET) Store(DATA, Stored(DATA) | written);
    if (reg == OUTCLEAR) Store(DATA, Stored(DATA) & ~written);
    const uint32_t before = reported_;
    reported_ = Stored(DATA);
    const uint32_t rising = reported_ & ~before;
    for (uint32_t bit = 0; bit < 32; ++bit) {
        if (rising & (1u << bit)) ++risingEdges_[bit];
    }
    if (reported_ != before && outputChange_) outputChange_(before, reported_);
}

}  // namespace sim
