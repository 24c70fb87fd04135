/*
 * Turns chip, firing and sequencer entry numbers into byte offsets in the board's BAR and copies
 * 32-bit words there directly, bypassing the module under test. It holds only a reference, so it
 * must not outlive its board.
 */
#pragma once

#include <cstdint>
#include <cstring>

#include "module/BoardMap.h"
#include "sim/board/Board.h"
#include "transmit/SequencerRegisters.h"
#include "transmit/TXRegisters.h"

// Reads and writes of the board's memory pages (TX chip windows, sequencer tables) for tests.
struct BoardMemory {
    sim::Board& board;

    uint32_t Get(uint64_t offset) const {
        uint32_t value;
        std::memcpy(&value, board.Memory(kaldo::board::BAR, offset), sizeof value);
        return value;
    }
    // Const because it changes the board, not this view of it.
    void Set(uint64_t offset, uint32_t value) const {
        std::memcpy(board.Memory(kaldo::board::BAR, offset), &value, sizeof value);
    }
    static uint64_t TxWord(uint32_t chip, uint32_t word) {
        return kaldo::board::TX_FPGA_REGISTERS + chip * kaldo::tx::CHIP_WINDOW + 4ull * word;
    }
    // Word 3 of entry 2 lies 2 * ENTRY_BYTES + 12 bytes after the sequencer base.
    static uint64_t Entry(uint32_t entry, uint32_t word) {
        return kaldo::board::SEQUENCER + kaldo::sequencer::ENTRY_BYTES * uint64_t{entry} + 4 * word;
    }
    uint32_t Tx(uint32_t chip, uint32_t word) const { return Get(TxWord(chip, word)); }
    void SetTx(uint32_t chip, uint32_t word, uint32_t value) const {
        Set(TxWord(chip, word), value);
    }
};
