// The board API of the TX FPGAs' configuration ports (sim/Board.h).

#include <stdexcept>
#include <string>

#include "module/BoardMap.h"
#include "sim/board/Board.h"
#include "sim/board/BoardModel.h"
#include "sim/board/Floorplan.h"
#include "sim/board/chips/TxFpgaConfigPort.h"
#include "sim/board/cores/SPI.h"

namespace sim {

namespace {

namespace map = kaldo::board;

// The position in this table is the chip number the API takes, so reordering it would redirect
// every call below to another chip.
constexpr uint64_t PORTS[] = {map::TX_FPGA_UPDATE_0, map::TX_FPGA_UPDATE_1, map::TX_FPGA_UPDATE_2,
                              map::TX_FPGA_UPDATE_3};

TxFpgaConfigPort& PortOf(const BoardModel& board, uint32_t chip) {
    // Checked before the table is indexed: 0 to 3 pass, 4 throws.
    if (chip >= std::size(PORTS)) {
        throw std::out_of_range("sim: no TX FPGA " + std::to_string(chip));
    }
    // Each port is the slave on CHIP_SELECT of its own SPI master. A slave of another type makes
    // the reference cast throw std::bad_cast.
    return dynamic_cast<TxFpgaConfigPort&>(
        *board.Find<SPI>(map::BAR, PORTS[chip]).Slave(CHIP_SELECT));
}

}  // namespace

std::vector<uint8_t> Board::TxFpgaFlash(uint32_t chip) const {
    return PortOf(*model_, chip).Flash();
}

bool Board::TxFpgaDone(uint32_t chip) const {
    return PortOf(*model_, chip).Done();
}

uint32_t Board::TxFpgaLoads(uint32_t chip) const {
    return PortOf(*model_, chip).Loads();
}

std::vector<uint32_t> Board::TxFpgaCommands(uint32_t chip) const {
    return PortOf(*model_, chip).Commands();
}

void Board::SetTxFpgaStuckBusy(uint32_t chip, bool stuck) {
    // Resolving the port first means that a bad chip number throws before the record is cleared.
    // The record is kept per kind of fault, not per chip, so this call also forgets a firing on
    // another chip.
    TxFpgaConfigPort& port = PortOf(*model_, chip);
    model_->Faults().Clear(BoardFault::TxFpgaStuckBusy);
    port.SetStuckBusy(stuck);
}

void Board::SetTxFpgaBadPage(uint32_t chip, int64_t page) {
    TxFpgaConfigPort& port = PortOf(*model_, chip);
    model_->Faults().Clear(BoardFault::TxFpgaBadPage);
    // The page number goes to the port as given, sign included; no range is checked here.
    port.SetBadPage(page);
}

}  // namespace sim
