// The board API of the SPI masters and the chips behind them (sim/Board.h).

#include <iterator>
#include <stdexcept>
#include <string>

#include "module/BoardMap.h"
#include "sim/board/Board.h"
#include "sim/board/BoardModel.h"
#include "sim/board/Floorplan.h"
#include "sim/board/chips/AFE58JD18.h"
#include "sim/board/chips/LMK04821.h"
#include "sim/board/cores/SPI.h"

namespace sim {

namespace {

namespace map = kaldo::board;

constexpr uint64_t AFE_SPI[] = {map::AFE0_SPI, map::AFE1_SPI};

// Reaches a chip through the SPI master whose window starts at `window`. Find throws
// std::logic_error when no SPI core starts there, and the reference cast throws std::bad_cast when
// the slave on CHIP_SELECT is of another type, so a wrong pairing of window and chip never yields
// a usable reference.
template <class Chip>
Chip& ChipAt(const BoardModel& board, uint64_t window) {
    return dynamic_cast<Chip&>(*board.Find<SPI>(map::BAR, window).Slave(CHIP_SELECT));
}

AFE58JD18& AfeOf(const BoardModel& board, uint32_t afe) {
    // The check comes before the index: with two windows in AFE_SPI, 0 and 1 pass and 2 throws.
    if (afe >= std::size(AFE_SPI)) throw std::out_of_range("sim: no AFE " + std::to_string(afe));
    return ChipAt<AFE58JD18>(board, AFE_SPI[afe]);
}

LMK04821& LmkOf(const BoardModel& board) {
    return ChipAt<LMK04821>(board, map::LMK_SPI);
}

}  // namespace

void Board::SetSpiNeverReady(uint64_t window, bool never) {
    // The master is looked up first, so a window without an SPI core throws before the fault
    // record is touched. SetAfeNoReadBack keeps the same order for a bad chip number.
    SPI& spi = model_->Find<SPI>(map::BAR, window);
    model_->Faults().Clear(BoardFault::SpiNeverReady);
    spi.SetNeverReady(never);
}

void Board::SetAfeNoReadBack(uint32_t afe, bool noReadBack) {
    AFE58JD18& chip = AfeOf(*model_, afe);
    model_->Faults().Clear(BoardFault::AfeNoReadBack);
    chip.SetNoReadBack(noReadBack);
}

void Board::SetLmkLocksFromAttempt(uint32_t attempt) {
    // Each of the three lock faults of the clock chip has its own record, so setting one leaves
    // what the other two recorded in place.
    model_->Faults().Clear(BoardFault::LmkLocksLate);
    LmkOf(*model_).SetLocksFromAttempt(attempt);
}

void Board::SetLmkNeverLocks(bool never) {
    model_->Faults().Clear(BoardFault::LmkNeverLocks);
    LmkOf(*model_).SetNeverLocks(never);
}

void Board::SetLmkPll2NeverLocks(bool never) {
    model_->Faults().Clear(BoardFault::LmkPll2NeverLocks);
    LmkOf(*model_).SetPll2NeverLocks(never);
}

std::vector<uint32_t> Board::AfeWords(uint32_t afe) const {
    return AfeOf(*model_, afe).Words();
}

std::vector<uint32_t> Board::LmkWords() const {
    return LmkOf(*model_).Words();
}

void Board::ClearChipWords() {
    // The loop takes its bound from AFE_SPI, so an entry added to that table is cleared here as
    // well. The clock chip has to be cleared separately because it is not in the table.
    for (uint32_t afe = 0; afe < std::size(AFE_SPI); ++afe) AfeOf(*model_, afe).ClearWords();
    LmkOf(*model_).ClearWords();
}

uint16_t Board::AfeRegister(uint32_t afe, uint8_t address) const {
    return AfeOf(*model_, afe).Register(address);
}

uint8_t Board::LmkRegister(uint32_t address) const {
    // The parameter is wider than the chip's register space, so the range is checked here, before
    // the chip is asked: 8191 is the last address accepted.
    if (address >= LMK04821::REGISTERS) {
        throw std::out_of_range("sim: the clock chip has registers 0..8191");
    }
    return LmkOf(*model_).Register(address);
}

uint32_t Board::LmkAttempts() const {
    return LmkOf(*model_).Attempts();
}

int Board::LmkProgrammedRange() const {
    return LmkOf(*model_).ProgrammedRange();
}

bool Board::LmkLocked() const {
    return LmkOf(*model_).Locked();
}

bool Board::LmkSysrefEnabled() const {
    return LmkOf(*model_).SysrefEnabled();
}

}  // namespace sim
