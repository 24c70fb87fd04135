#pragma once

#include <cstdint>

#include "module/BoardMap.h"
#include "sim/board/BoardTiming.h"
#include "transmit/TXRegisters.h"

namespace sim {

class BoardModel;

// Every chip on an SPI master of the board sits behind slave-select bit 0.
constexpr uint32_t CHIP_SELECT = 0;

// Byte offset in BAR 4 of TX chip `chip`'s firmware version register (management register 79).
constexpr uint64_t TxVersionOffset(uint32_t chip) {
    return kaldo::board::TX_MANAGEMENT + chip * kaldo::tx::MANAGEMENT_WINDOW +
           4ull * kaldo::tx::MANAGEMENT_VERSION;
}

// Places the model of every IP core at its window, as the FPGA design does. A new core model is
// one more line here; any page its window touches becomes a register page.
void InstallCores(BoardModel& board);
// Fills the memory pages whose power-up content the board defines.
void LoadMemories(BoardModel& board);
// Hands the board's durations to the models that take them.
void ApplyTiming(BoardModel& board, const BoardTiming& timing);

}  // namespace sim
