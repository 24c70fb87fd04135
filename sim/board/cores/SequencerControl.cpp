/*
 * Models the command, mode and readiness registers and keeps the counts that the register words
 * cannot hold. OnWrite turns a command write into events: strobe bits bump atomic counters, and
 * the enable levels are compared with those of the previous write to detect a start. Snapshot
 * copies registers and counts under one lock, so that they belong to the same moment.
 */
#include "sim/board/cores/SequencerControl.h"

#include "transmit/SequencerRegisters.h"

namespace sim {

namespace {

using namespace kaldo::sequencer;

constexpr uint32_t ALL_BITS = 0xFFFFFFFF;
constexpr uint32_t ENABLE_LEVELS = COMMAND_ENABLE0 | COMMAND_ENABLE1;
constexpr uint32_t STROBES = COMMAND_TRIGGER_SYNC | COMMAND_RECEIVE_SYNC | COMMAND_TRANSFER_SYNC;
constexpr uint32_t READY_FIELDS = (ENTRY_INDEX_MASK << 16) | ENTRY_INDEX_MASK;
constexpr uint32_t COMMAND_REG = COMMAND - REGISTERS;
constexpr uint32_t MODE_REG = MODE - REGISTERS;
constexpr uint32_t RECEIVE_READY_REG = RECEIVE_READY - REGISTERS;
constexpr uint32_t TRANSFER_READY_REG = TRANSFER_READY - REGISTERS;

constexpr RegisterRow CONTROL_REGISTERS[] = {
    {COMMAND_REG, 0, ENABLE_LEVELS},
    {MODE_REG, 0, ALL_BITS},
    {RECEIVE_READY_REG, 0, READY_FIELDS},
    {TRANSFER_READY_REG, 0, READY_FIELDS},
};

// The argument must be nonzero, since __builtin_ctz(0) is undefined; 0x10 gives index 4.
uint32_t BitOf(uint32_t strobe) {
    return static_cast<uint32_t>(__builtin_ctz(strobe));
}

}  // namespace

SequencerControl::SequencerControl(uint32_t bar, uint64_t base)
    : RegisterFile(bar, base, WINDOW, CONTROL_REGISTERS) {}

uint64_t SequencerControl::Strobes(uint32_t bit) const {
    return strobes_.at(bit).load();
}

SequencerControl::State SequencerControl::Snapshot() const {
    auto lock = Locked();
    return State{Stored(COMMAND_REG),
                 Stored(MODE_REG),
                 Stored(RECEIVE_READY_REG),
                 Stored(TRANSFER_READY_REG),
                 starts_,
                 strobes_[BitOf(COMMAND_TRIGGER_SYNC)].load(),
                 strobes_[BitOf(COMMAND_RECEIVE_SYNC)].load(),
                 strobes_[BitOf(COMMAND_TRANSFER_SYNC)].load()};
}

void SequencerControl::DropEnable() {
    auto lock = Locked();
    Store(COMMAND_REG, Stored(COMMAND_REG) & ~ENABLE_LEVELS);
    // Without this, setting both levels again would look like no change and the new run would not
    // be counted.
    levels_ = 0;
}

void SequencerControl::OnWrite(uint32_t reg, uint32_t written, uint32_t /*lanes*/) {
    if (reg != COMMAND_REG) return;
    for (uint32_t bit = 0; bit < 32; ++bit) {
        if ((written & STROBES) & (1u << bit)) ++strobes_[bit];
    }
    const uint32_t levels = Stored(COMMAND_REG) & ENABLE_LEVELS;
    // Counts the transition only: command writes of 1, 3 and 3 add one start, at the first 3.
    if (levels == ENABLE_LEVELS && levels_ != ENABLE_LEVELS) ++starts_;
    levels_ = levels;
}

}  // namespace sim
