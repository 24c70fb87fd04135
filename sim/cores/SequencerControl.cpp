/*
 * Counts the strobe bits the host writes to the command register, while the register file keeps
 * the enable levels and the mode and readiness values. OnWrite does the counting and Strobes reads
 * it; the counters are atomic, so neither takes a lock here.
 */
#include "sim/cores/SequencerControl.h"

#include "transmit/SequencerRegisters.h"

namespace sim {

namespace {

using namespace kaldo::sequencer;

constexpr uint32_t ALL_BITS = 0xFFFFFFFF;
constexpr uint32_t ENABLE_LEVELS = COMMAND_ENABLE0 | COMMAND_ENABLE1;
constexpr uint32_t STROBES = COMMAND_TRIGGER_SYNC | COMMAND_RECEIVE_SYNC | COMMAND_TRANSFER_SYNC;
constexpr uint32_t READY_FIELDS = (ENTRY_INDEX_MASK << 16) | ENTRY_INDEX_MASK;

constexpr RegisterRow CONTROL_REGISTERS[] = {
    {COMMAND - kaldo::sequencer::REGISTERS, 0, ENABLE_LEVELS},
    {MODE - kaldo::sequencer::REGISTERS, 0, ALL_BITS},
    {RECEIVE_READY - kaldo::sequencer::REGISTERS, 0, READY_FIELDS},
    {TRANSFER_READY - kaldo::sequencer::REGISTERS, 0, READY_FIELDS},
};

}  // namespace

SequencerControl::SequencerControl(uint32_t bar, uint64_t base)
    : RegisterFile(bar, base, WINDOW, CONTROL_REGISTERS) {}

// A bit above 31 throws std::out_of_range.
uint64_t SequencerControl::Strobes(uint32_t bit) const {
    return strobes_.at(bit).load();
}

void SequencerControl::OnWrite(uint32_t reg, uint32_t written, uint32_t /*lanes*/) {
    if (reg != COMMAND - kaldo::sequencer::REGISTERS) return;
    // One write can carry several strobes: 0x14 counts once on bit 2 and once on bit 4.
    for (uint32_t bit = 0; bit < 32; ++bit) {
        if ((written & STROBES) & (1u << bit)) ++strobes_[bit];
    }
}

}  // namespace sim
