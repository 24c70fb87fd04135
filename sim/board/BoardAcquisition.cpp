// The board API of the acquisition machinery: the activity thread, the sequencer's counts, the
// echo source and the faults of the receive and transfer path (sim/Board.h).

#include <stdexcept>

#include "datapath/PCIDMARegisters.h"
#include "module/BoardMap.h"
#include "sim/board/Board.h"
#include "sim/board/BoardModel.h"
#include "sim/board/Sequencer.h"
#include "sim/board/cores/MSGDMA.h"
#include "sim/board/cores/PCIDMA.h"

namespace sim {

namespace {

namespace map = kaldo::board;

PCIDMA& Engine(const BoardModel& board) {
    return board.Find<PCIDMA>(map::DMA_BAR, kaldo::pcidma::WR_TABLE_LO);
}

}  // namespace

// Switching to manual returns only after the activity thread has been joined, so a Step that
// follows has no rival for the sequencer. Switching back starts a thread only if the board is open
// at that moment.
void Board::SetManualStepping(bool manual) {
    model_->Activity().SetManual(manual);
}

// Runs the triggers on the caller's thread and returns how many fired: asked for 5 with the
// sequencer refusing the fourth, it returns 3. While the activity thread owns the work it throws
// before anything fires.
uint64_t Board::Step(uint64_t triggers) {
    if (!model_->Activity().Manual()) {
        throw std::logic_error("sim: Step needs manual stepping (SetManualStepping)");
    }
    return model_->Activity().Step(triggers);
}

// The change also wakes the activity thread, so one asleep until a trigger time far ahead looks at
// the new pace at once. Step ignores trigger times at either pace.
void Board::SetPace(Pace pace) {
    model_->Activity().SetFast(pace == Pace::Fast);
}

Pace Board::GetPace() const {
    return model_->Activity().Fast() ? Pace::Fast : Pace::Realtime;
}

void Board::AtTrigger(uint64_t triggers, std::function<void()> action) {
    model_->SequencerModel().AtTrigger(triggers, std::move(action));
}

// Each of these counts is read by a call of its own. With the activity thread running, two of them
// read in a row can belong to different moments; compare them after Step has returned in manual
// mode.
uint64_t Board::Triggers() const {
    return model_->SequencerModel().Totals().triggers;
}

uint64_t Board::Receives() const {
    return model_->SequencerModel().Totals().receives;
}

uint64_t Board::Transfers() const {
    return model_->SequencerModel().Totals().transfers;
}

uint64_t Board::ReceiveOverflows() const {
    return model_->SequencerModel().Totals().receiveOverflows;
}

uint64_t Board::TransferOverflows() const {
    return model_->SequencerModel().Totals().transferOverflows;
}

uint32_t Board::SequencerEntry() const {
    return model_->SequencerModel().CurrentEntry();
}

uint64_t Board::PcieDmaTablesDone() const {
    return Engine(*model_).TablesDone();
}

uint64_t Board::PcieDmaTablesDropped() const {
    return Engine(*model_).TablesDropped();
}

void Board::AttachEchoSource(std::shared_ptr<EchoSource> source) {
    model_->SequencerModel().AttachEchoSource(std::move(source));
}

// The record is cleared before the fault is set, because the activity thread may be working
// meanwhile: in the opposite order a fault that fired at once would lose its record.
void Board::SetDispatcherStallsMidReceive(bool stalls) {
    model_->Faults().Clear(BoardFault::DispatcherStalled);
    model_->Find<MSGDMA>(map::BAR, map::RX_DMA_DISPATCHER).SetStallsMidReceive(stalls);
}

// Every call clears the record, whatever the rate, so FaultFired has to be asked before the rate
// is changed again.
void Board::SetPcieDmaSlow(uint64_t bytesPerSecond) {
    model_->Faults().Clear(BoardFault::PcieDmaSlow);
    Engine(*model_).SetSlow(bytesPerSecond);
}

void Board::SetDdr4Size(uint64_t bytes) {
    model_->Ddr4Memory().SetSize(bytes);
}

uint64_t Board::Ddr4Size() const {
    return model_->Ddr4Memory().Size();
}

uint64_t Board::DispatcherErrors() const {
    return model_->Find<MSGDMA>(map::BAR, map::RX_DMA_DISPATCHER).Errors();
}

}  // namespace sim
