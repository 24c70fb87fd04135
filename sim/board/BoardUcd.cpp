// The board API of the power sequencer on the module's I2C bus (sim/Board.h).

#include <stdexcept>

#include "module/BoardMap.h"
#include "sim/board/Board.h"
#include "sim/board/BoardModel.h"
#include "sim/board/cores/I2C.h"
#include "sim/board/i2c/ModuleDevices.h"
#include "sim/board/i2c/UCD90240.h"

namespace sim {

namespace {

// Finds the power sequencer by its fixed address on the module's I2C bus. Going through the bus on
// each call means that a device attached later at that address is the one that gets used.
UCD90240& SequencerOf(const BoardModel& board) {
    I2CBus& bus = board.Find<I2C>(kaldo::board::BAR, kaldo::board::I2C).Bus();
    auto* device = dynamic_cast<UCD90240*>(bus.Device(POWER_SEQUENCER_ADDRESS).get());
    // Null covers both an address with no device and one where a device of another type was
    // attached, for instance through AttachI2cDevice.
    if (device == nullptr) throw std::logic_error("sim: no UCD90240 at the sequencer's address");
    return *device;
}

}  // namespace

void Board::SetUcdRail(uint32_t rail, float volts, float amps) {
    SequencerOf(*model_).SetRail(rail, volts, amps);
}

float Board::UcdRailVoltage(uint32_t rail) const {
    return SequencerOf(*model_).RailVoltage(rail);
}

float Board::UcdRailCurrent(uint32_t rail) const {
    return SequencerOf(*model_).RailCurrent(rail);
}

void Board::SetUcdTemperatures(float first, float second) {
    SequencerOf(*model_).SetTemperatures(first, second);
}

void Board::SetUcdRailFault(uint32_t rail, bool fault) {
    // The device is looked up before the record is cleared, so a missing sequencer throws with the
    // record intact. One record serves the fault on every rail: setting rail 2 also clears a
    // firing noted for rail 1.
    UCD90240& sequencer = SequencerOf(*model_);
    model_->Faults().Clear(BoardFault::UcdRailFault);
    sequencer.SetRailFault(rail, fault);
}

std::vector<uint8_t> Board::UcdBlock(uint8_t command, uint32_t page) const {
    return SequencerOf(*model_).Block(command, page);
}

void Board::SetUcdBlock(uint8_t command, const std::vector<uint8_t>& data, uint32_t page) {
    // The model takes the page before the data, while the board API has it last, so the arguments
    // change places here.
    SequencerOf(*model_).SetBlock(command, page, data);
}

uint32_t Board::UcdPage() const {
    return SequencerOf(*model_).Page();
}

}  // namespace sim
