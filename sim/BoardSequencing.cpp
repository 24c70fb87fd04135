// The board API of the sequencer, the software strobes and the TGC curve (sim/Board.h).

#include "module/BoardMap.h"
#include "sim/Board.h"
#include "sim/BoardModel.h"
#include "sim/cores/PIO.h"
#include "sim/cores/SequencerControl.h"
#include "sim/cores/TGC.h"
#include "transmit/SequencerRegisters.h"

namespace sim {

namespace {

namespace map = kaldo::board;

constexpr uint32_t NEXT_TX_BIT = 7;     // control PIO
constexpr uint32_t SW_TRIGGER_BIT = 0;  // software trigger PIO

}  // namespace

// Find is given the core's type and its window address, so this must be the same sum, sequencer
// base plus REGISTERS, that the core was added with in InstallSequencing.
uint64_t Board::SequencerStrobes(uint32_t bit) const {
    return model_->Find<SequencerControl>(map::BAR, map::SEQUENCER + kaldo::sequencer::REGISTERS)
        .Strobes(bit);
}

// Counts changes of the bit from 0 to 1, so writing 1 again while it is already 1 adds nothing.
uint64_t Board::SoftwareTriggers() const {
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

// The caller's count is passed on as it is, without comparing it with TgcCount.
std::vector<uint16_t> Board::TgcWords(uint32_t count) const {
    return model_->Find<TGCSamples>(map::BAR, map::TGC_SAMPLES).Words(count);
}

}  // namespace sim
