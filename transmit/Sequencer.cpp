/*
 * Turns trigger, receive map and transfer program settings into register writes on one block,
 * whose entry table starts at offset 0. SetNumberOfTriggers comes first, since it links the ring
 * and sets the highest index SetTrigger accepts; Enable then sets the mode bits and starts the
 * run. Command and mode writes share a lock, while entry, map, program and readiness writes take
 * none.
 */
#include "transmit/Sequencer.h"

#include <fmt/format.h>

#include <algorithm>
#include <thread>

#include "OstrelExceptions.h"
#include "datapath/PCIDMARegisters.h"
#include "transmit/SequencerRegisters.h"

namespace kaldo {

using namespace sequencer;

Sequencer::Sequencer(PCIDeviceBase* device, unsigned bar, uint64_t offset)
    : block(device, bar, offset) {}

// Changes just the masked bits of a word, so fields set by separate calls survive. Entry 2, word 7
// lies at byte 2 * 32 + 4 * 7 = 92.
void Sequencer::UpdateEntry(uint32_t entry, uint32_t word, uint32_t mask, uint32_t bits) const {
    block.Update(static_cast<uint64_t>(entry) * ENTRY_BYTES + 4 * word, mask, bits);
}

void Sequencer::WriteEntry(uint32_t entry, uint32_t word, uint32_t value) const {
    block.Write(static_cast<uint64_t>(entry) * ENTRY_BYTES + 4 * word, value);
}

uint32_t Sequencer::ReadEntry(uint32_t entry, uint32_t word) const {
    return block.Read(static_cast<uint64_t>(entry) * ENTRY_BYTES + 4 * word);
}

// Enable bits accumulate until ForgetEnable or Disable clears them. With ENABLE1 held, a
// TRIGGER_SYNC strobe writes 0x6, and the strobe bit itself is not remembered.
void Sequencer::SetCommand(uint32_t bits) {
    std::lock_guard lock(controlMutex);
    enableLevels |= bits & (COMMAND_ENABLE0 | COMMAND_ENABLE1);
    block.Write(COMMAND, enableLevels | bits);
}

// Without this, the next strobe would write the old levels back and enable the sequencer again.
void Sequencer::ForgetEnable() {
    std::lock_guard lock(controlMutex);
    enableLevels = 0;
}

void Sequencer::Disable() {
    std::lock_guard lock(controlMutex);
    enableLevels = 0;
    block.Write(COMMAND, 0);
}

// Indexes wrap at the table size: first 16380 and last 16385 store 16380 in the low half and 1 in
// the high half.
void Sequencer::SetReady(uint64_t reg, uint32_t first, uint32_t last) const {
    block.Write(reg, (last % ENTRIES) << 16 | (first % ENTRIES));
}

void Sequencer::SetMode(uint32_t mask, uint32_t bits) {
    std::lock_guard lock(controlMutex);
    block.Update(MODE, mask, bits);
}

// Entries 0..n-1 form a ring: each names the next, the last names entry 0. With no trigger at
// all there is no last entry to close the ring on, so n must be at least 1.
void Sequencer::SetNumberOfTriggers(uint16_t n) {
    if (n > ENTRIES) {
        throw ValidationException(fmt::format("Exceeded maximum number of triggers: {}", ENTRIES));
    }
    if (n == 0) {
        throw ValidationException(fmt::format("Number of triggers below minimum of 1: {}", n));
    }
    // With n = 3 the links are 0 to 1, 1 to 2 and 2 to 0; with n = 1 entry 0 names itself.
    lastTriggerIndex = static_cast<uint16_t>(n - 1);
    for (uint32_t i = 0; i < lastTriggerIndex; ++i) {
        UpdateEntry(i, WORD_CHAIN, CHAIN_NEXT, ((i + 1) & ENTRY_INDEX_MASK) << 8);
    }
    UpdateEntry(lastTriggerIndex, WORD_CHAIN, CHAIN_NEXT, 0);
}

void Sequencer::SetTrigger(uint32_t timeToNextTrigger, bool syncReq, uint16_t idx, bool syncMode) {
    if (idx > lastTriggerIndex) {
        throw ValidationException(fmt::format("Exceeded number of triggers: {}", lastTriggerIndex));
    }
    // The field holds the time minus one, so 1 to 0x100000 fit its 20 bits.
    UpdateEntry(idx, WORD_TRIGGER, TRIGGER_TIME, (timeToNextTrigger - 1) & TRIGGER_TIME);
    uint32_t sync = 0;
    if (syncReq) sync = syncMode ? CHAIN_SYNC_MODE : CHAIN_SYNC_REQUEST;
    // Both bits are in the mask, so a request left from an earlier setting is cleared. syncMode
    // counts only together with syncReq.
    UpdateEntry(idx, WORD_CHAIN, CHAIN_SYNC_REQUEST | CHAIN_SYNC_MODE, sync);
}

void Sequencer::Enable(uint8_t flag) {
    SetMode(MODE_FLAG, (flag & 1) ? MODE_FLAG : 0);
    SetMode(MODE_ENABLED, MODE_ENABLED);
    SetMode(MODE_WAIT_RECEIVE_OVERFLOW, 0);
    SetMode(MODE_WAIT_TRANSFER_OVERFLOW, 0);
    // Starting from disabled, the four stores are 0x10, 0x20, 0x2 and 0x3: both syncs go out
    // before either enable level rises.
    for (uint32_t bit :
         {COMMAND_RECEIVE_SYNC, COMMAND_TRANSFER_SYNC, COMMAND_ENABLE1, COMMAND_ENABLE0}) {
        SetCommand(bit);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Needs idx below 256 and count of at least 1, as the size and last pointer are both count - 1.
void Sequencer::WriteTransferProgram(uint32_t idx, uint64_t tableBusAddress, uint64_t count) {
    using namespace pcidma;
    const uint32_t last = static_cast<uint32_t>(count - 1);
    const uint32_t program[] = {
        WR_TABLE_HI,     static_cast<uint32_t>(tableBusAddress >> 32),
        WR_TABLE_LO,     static_cast<uint32_t>(tableBusAddress),
        WR_FIFO_ADDR_HI, 0,
        WR_FIFO_ADDR_LO, DESCRIPTOR_FIFO,
        WR_TABLE_SIZE,   last,
        WR_LAST_PTR,     last,
    };
    const uint64_t base = TRANSFER_PROGRAMS + uint64_t{TRANSFER_PROGRAM_BYTES} * idx;
    for (size_t i = 0; i < std::size(program); ++i) block.Write(base + 4 * i, program[i]);
    // Remembered for ProgramsLaunching; rewriting a program replaces its earlier table.
    programTables[idx] = tableBusAddress;
}

std::vector<uint32_t> Sequencer::ProgramsLaunching(std::span<const uint64_t> tables) const {
    std::vector<uint32_t> programs;
    for (uint32_t idx = 0; idx < programTables.size(); ++idx) {
        if (std::find(tables.begin(), tables.end(), programTables[idx]) != tables.end())
            programs.push_back(idx);
    }
    return programs;
}

// A map is 32 bytes, one per receive channel, stored as eight little-endian words.
void Sequencer::SetRxChannelMap(uint16_t rxMapId, std::span<const uint8_t> map) {
    if (rxMapId >= RX_MAP_IDS) {
        throw ValidationException(
            fmt::format("Exceeded maximum RX map id of {}: {}", RX_MAP_IDS - 1, rxMapId));
    }
    // The loop below reads all 32 bytes unchecked, so a shorter map must stop here.
    if (map.size() != RX_MAP_BYTES) {
        throw ValidationException(
            fmt::format("RX map of {} entries, expected {}", map.size(), RX_MAP_BYTES));
    }
    const uint64_t base = RX_MAPS + static_cast<uint64_t>(RX_MAP_BYTES) * rxMapId;
    for (uint32_t j = 0; j < RX_MAP_BYTES / 4; ++j) {
        // Bytes 1, 2, 3, 4 become 0x04030201. The cast keeps a top byte of 128 or more out of the
        // sign bit of int.
        const uint32_t word = map[4 * j] | map[4 * j + 1] << 8 | map[4 * j + 2] << 16 |
                              static_cast<uint32_t>(map[4 * j + 3]) << 24;
        block.Write(base + 4 * j, word);
    }
}

}  // namespace kaldo
