/*
 * Keeps the lane control words as written and lays injected errors over the two error registers as
 * they are read.
 */
#include "sim/board/cores/JESD204B.h"

#include "module/JESD204BRegisters.h"
#include "sim/board/FaultRecord.h"

namespace sim {

namespace {

using namespace kaldo::jesd;

constexpr uint32_t ALL_BITS = 0xFFFFFFFF;

constexpr RegisterRow REGISTERS[] = {
    {LANE_CONTROL[0], 0, ALL_BITS}, {LANE_CONTROL[1], 0, ALL_BITS}, {LANE_CONTROL[2], 0, ALL_BITS},
    {LANE_CONTROL[3], 0, ALL_BITS}, {RX_ERR0, 0, 0, ALL_BITS},      {RX_ERR1, 0, 0, ALL_BITS},
};

}  // namespace

JESD204B::JESD204B(uint32_t bar, uint64_t base, FaultRecord& faults)
    : RegisterFile(bar, base, WINDOW, REGISTERS), faults_(faults) {}

void JESD204B::InjectErrors(uint32_t rxErr0, uint32_t rxErr1) {
    injectedErr0_.store(rxErr0);
    injectedErr1_.store(rxErr1);
}

uint32_t JESD204B::Injected(uint32_t reg) const {
    if (reg == RX_ERR0) return injectedErr0_.load();
    if (reg == RX_ERR1) return injectedErr1_.load();
    return 0;
}

uint32_t JESD204B::OnRead(uint32_t reg, uint32_t stored) const {
    // The injected bits never enter the stored word, so writing 1 clears only stored flags: with
    // 0x5 stored and 0x4 injected, clearing both still leaves 0x4 to be read.
    return stored | Injected(reg);
}

void JESD204B::AfterRead(uint32_t reg) {
    // Injecting errors records nothing by itself; the fault counts once a read has shown them.
    if (Injected(reg) != 0) faults_.Fire(BoardFault::JesdErrors);
}

}  // namespace sim
