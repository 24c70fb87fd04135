// The board API of the EPCQ controller's flash (sim/Board.h).

#include <stdexcept>
#include <string>

#include "module/BoardMap.h"
#include "sim/board/Board.h"
#include "sim/board/BoardModel.h"
#include "sim/board/cores/EpcqController.h"

namespace sim {

namespace {

namespace map = kaldo::board;

EpcqFlash& FlashOf(const BoardModel& board) {
    // Find matches the exact start of the controller's window and throws std::logic_error if no
    // EpcqController sits there, so the functions below need no check of their own.
    return board.Find<EpcqController>(map::BAR, map::EPCQ_CSR).Flash();
}

// The word index of a flash byte address.
uint64_t WordAt(uint64_t address) {
    // The flash model counts in 32-bit words while the board API takes byte addresses: byte
    // address 0x10 becomes word 4, and 0x12 is refused because it would fall inside a word.
    if (address % sizeof(uint32_t) != 0) {
        throw std::invalid_argument("sim: flash address " + std::to_string(address) +
                                    " is not 4-byte aligned");
    }
    // The limit is compared in words, so the last address accepted is 4 * (WORDS - 1).
    if (address / sizeof(uint32_t) >= EpcqFlash::WORDS) {
        throw std::out_of_range("sim: flash address " + std::to_string(address) +
                                " is beyond the flash");
    }
    return address / sizeof(uint32_t);
}

}  // namespace

std::vector<uint32_t> Board::EpcqFlashWords(uint64_t address, size_t words) const {
    return FlashOf(*model_).Words(WordAt(address), words);
}

void Board::LoadEpcqFlash(uint64_t address, const std::vector<uint32_t>& words) {
    FlashOf(*model_).Load(WordAt(address), words);
}

uint32_t Board::EpcqProtection() const {
    return FlashOf(*model_).Protection();
}

void Board::SetEpcqProtection(uint32_t protection) {
    FlashOf(*model_).SetProtection(protection);
}

void Board::KeepEpcqFlashIn(const std::string& path) {
    FlashOf(*model_).KeepIn(path);
}

uint64_t Board::EpcqSectorErases(uint32_t sector) const {
    return FlashOf(*model_).SectorErases(sector);
}

uint64_t Board::EpcqRefusedWrites() const {
    return FlashOf(*model_).Refused();
}

void Board::SetEpcqBusyStuck(EpcqOperation operation, uint32_t from) {
    // The record is cleared before the new setting takes effect, so a firing recorded afterwards
    // belongs to this setting and not to an earlier one.
    model_->Faults().Clear(BoardFault::EpcqBusyStuck);
    FlashOf(*model_).SetBusyStuck(operation, from);
}

void Board::SetEpcqWordStuck(uint64_t address, bool stuck) {
    // The address is converted before anything changes: a misaligned or out-of-range one throws
    // and leaves both the fault record and the flash as they were.
    const uint64_t word = WordAt(address);
    model_->Faults().Clear(BoardFault::EpcqWordStuck);
    FlashOf(*model_).SetWordStuck(word, stuck);
}

}  // namespace sim
