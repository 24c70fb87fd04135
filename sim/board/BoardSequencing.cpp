// The board API of the sequencer, the software strobes, the TGC curve, DDR4 and the PCIe DMA
// engine (sim/Board.h).

#include "datapath/PCIDMARegisters.h"
#include "module/BoardMap.h"
#include "sim/board/Board.h"
#include "sim/board/BoardModel.h"
#include "sim/board/cores/PCIDMA.h"
#include "sim/board/cores/PIO.h"
#include "sim/board/cores/SequencerControl.h"
#include "sim/board/cores/TGC.h"
#include "transmit/SequencerRegisters.h"

namespace sim {

namespace {

namespace map = kaldo::board;

constexpr uint32_t NEXT_TX_BIT = 7;     // control PIO
constexpr uint32_t SW_TRIGGER_BIT = 0;  // software trigger PIO

}  // namespace

uint64_t Board::SequencerStrobes(uint32_t bit) const {
    // Find compares window starts exactly, so the base must be the sum of the sequencer's address
    // and its register block's offset; the sequencer's address alone would not name this core.
    return model_->Find<SequencerControl>(map::BAR, map::SEQUENCER + kaldo::sequencer::REGISTERS)
        .Strobes(bit);
}

uint64_t Board::SoftwareTriggers() const {
    // Edges are counted, not writes: writing 1 twice without a 0 between them raises the bit once.
    // The same holds for the next-TX bit of the control PIO.
    return model_->Find<PIO>(map::BAR, map::SW_TRIGGER_PIO).RisingEdges(SW_TRIGGER_BIT);
}

uint64_t Board::NextTxStrobes() const {
    return model_->Find<PIO>(map::BAR, map::CONTROL_PIO).RisingEdges(NEXT_TX_BIT);
}

bool Board::TgcEnabled() const {
    return model_->Find<TGCControl>(map::BAR, map::TGC_CONTROL).Enabled();
}

uint32_t Board::TgcCount() const {
    return model_->Find<TGCControl>(map::BAR, map::TGC_CONTROL).Count();
}

std::vector<uint16_t> Board::TgcWords(uint32_t count) const {
    return model_->Find<TGCSamples>(map::BAR, map::TGC_SAMPLES).Words(count);
}

void Board::WriteDdr4(uint64_t address, const void* data, size_t length) {
    // Goes straight to the memory model, with no BAR access and no DMA engine involved, so the
    // transfer leaves no entry in the access log. ReadDdr4 takes the same path back.
    model_->Ddr4Memory().Write(address, data, length);
}

void Board::ReadDdr4(uint64_t address, void* data, size_t length) const {
    model_->Ddr4Memory().Read(address, data, length);
}

static PCIDMA& EngineOf(const BoardModel& board) {
    // The engine is known by the start of its window on the DMA BAR, the same key BoardModel uses
    // to attach it to the activity thread and to replay transfer programs. A change of that base
    // must reach all of these lookups.
    return board.Find<PCIDMA>(map::DMA_BAR, kaldo::pcidma::WR_TABLE_LO);
}

void Board::SetPcieDmaStalled(bool stalled, uint32_t afterDescriptors) {
    // Clearing first keeps a stall recorded under an earlier setting from being taken for one
    // caused by this call, which matters when a test stalls the engine more than once.
    model_->Faults().Clear(BoardFault::PcieDmaStalled);
    EngineOf(*model_).SetStalled(stalled, afterDescriptors);
}

uint64_t Board::PcieDmaTablesRun() const {
    return EngineOf(*model_).TablesRun();
}

uint64_t Board::PcieDmaDescriptorErrors() const {
    return EngineOf(*model_).DescriptorErrors();
}

}  // namespace sim
