// The board API of the bring-up's status inputs, receivers, transceivers, RX DMA dispatcher and
// TX chip versions (sim/Board.h).

#include <iterator>
#include <stdexcept>

#include "module/BoardMap.h"
#include "module/JESD204BRegisters.h"
#include "sim/board/Board.h"
#include "sim/board/BoardModel.h"
#include "sim/board/Floorplan.h"
#include "sim/board/cores/JESD204B.h"
#include "sim/board/cores/MSGDMA.h"
#include "sim/board/cores/TransceiverReconfig.h"

namespace sim {

namespace {

namespace map = kaldo::board;

// The position in each of these tables is the number callers pass. The range checks take their
// limit from the table's size, so a new entry is accepted at once, but the text of the exceptions
// has to be changed by hand.
constexpr uint64_t JESD[] = {map::JESD_0, map::JESD_1};
constexpr uint64_t XCVR_RECONFIG[] = {map::XCVR_RECONFIG_0, map::XCVR_RECONFIG_1};

MSGDMA& DispatcherOf(const BoardModel& board) {
    return board.Find<MSGDMA>(map::BAR, map::RX_DMA_DISPATCHER);
}

// Called before the version register's offset is worked out, so a chip number equal to CHIPS or
// above throws instead of reaching some other register.
void CheckTxChip(uint32_t chip) {
    if (chip >= kaldo::tx::CHIPS) throw std::out_of_range("sim: TX chips are 0..3");
}

}  // namespace

// The fault setters here share one order: the old record is cleared, then the model is changed.
// Turning a fault off clears its record too, so a test has to ask FaultFired before it does that.
void Board::SetCorePllNeverLocks(bool never) {
    model_->Faults().Clear(BoardFault::CorePllNeverLocks);
    model_->Status().SetCorePllNeverLocks(never);
}

void Board::SetTransceiversNeverReady(uint32_t groups) {
    model_->Faults().Clear(BoardFault::TransceiversNeverReady);
    model_->Status().SetTransceiversNeverReady(groups);
}

void Board::SetDdr4NeverCalibrates(bool never) {
    model_->Faults().Clear(BoardFault::Ddr4NeverCalibrates);
    model_->Status().SetDdr4NeverCalibrates(never);
}

void Board::SetDdr4CalibrationFails(bool fails) {
    model_->Faults().Clear(BoardFault::Ddr4CalibrationFails);
    model_->Status().SetDdr4CalibrationFails(fails);
}

void Board::InjectJesdErrors(uint32_t core, uint32_t rxErr0, uint32_t rxErr1) {
    // Checked ahead of the clear, so a bad core number changes nothing. With two cores, 1 passes
    // and 2 throws.
    if (core >= std::size(JESD)) throw std::out_of_range("sim: JESD204B cores are 0 and 1");
    model_->Faults().Clear(BoardFault::JesdErrors);
    model_->Find<JESD204B>(map::BAR, JESD[core]).InjectErrors(rxErr0, rxErr1);
}

void Board::SetTransceiverBusyStuck(uint32_t window, uint32_t channel, uint32_t busyBits) {
    // Both numbers are checked before anything is touched. The window picks the reconfiguration
    // core from the table, while the channel is passed on to that core.
    if (window >= std::size(XCVR_RECONFIG) || channel >= kaldo::xcvr::CHANNELS) {
        throw std::out_of_range("sim: reconfiguration windows are 0 and 1, channels 0..3");
    }
    model_->Faults().Clear(BoardFault::TransceiverBusyStuck);
    model_->Find<TransceiverReconfig>(map::BAR, XCVR_RECONFIG[window])
        .SetBusyStuck(channel, busyBits);
}

// This fault and the one for leaving reset act on the same dispatcher but have separate records,
// so setting one leaves the other's record alone.
void Board::SetDispatcherNeverStops(bool never) {
    model_->Faults().Clear(BoardFault::DispatcherNeverStops);
    DispatcherOf(*model_).SetNeverStops(never);
}

void Board::SetDispatcherNeverLeavesReset(bool never) {
    model_->Faults().Clear(BoardFault::DispatcherNeverLeavesReset);
    DispatcherOf(*model_).SetNeverLeavesReset(never);
}

// Tells whether the fault has been recorded since its record was last cleared, not whether it is
// currently switched on.
bool Board::FaultFired(BoardFault fault) const {
    return model_->Faults().Fired(fault);
}

void Board::SetTxFirmwareVersion(uint32_t chip, uint8_t version) {
    CheckTxChip(chip);
    // The version is passed as the whole register value, so the bits above its eight go in as
    // zero.
    model_->Poke(map::BAR, TxVersionOffset(chip), version);
}

uint8_t Board::TxFirmwareVersion(uint32_t chip) const {
    CheckTxChip(chip);
    // The mask is applied to the full register value before the narrowing, so bits outside the
    // version field never reach the caller.
    return static_cast<uint8_t>(model_->Peek(map::BAR, TxVersionOffset(chip)) &
                                kaldo::tx::VERSION_MASK);
}

}  // namespace sim
