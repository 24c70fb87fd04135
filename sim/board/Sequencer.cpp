#include "sim/board/Sequencer.h"

#include <algorithm>
#include <cstring>

#include "datapath/PCIDMARegisters.h"
#include "frontend/AFE58JD18Registers.h"
#include "module/BoardMap.h"
#include "sim/board/BoardModel.h"
#include "sim/board/Floorplan.h"
#include "sim/board/chips/AFE58JD18.h"
#include "sim/board/cores/MSGDMA.h"
#include "sim/board/cores/PCIDMA.h"
#include "sim/board/cores/PIO.h"
#include "sim/board/cores/RxRegister.h"
#include "sim/board/cores/SPI.h"
#include "sim/board/cores/SequencerControl.h"
#include "transmit/SequencerRegisters.h"

namespace sim {

namespace {

namespace map = kaldo::board;
namespace seq = kaldo::sequencer;

constexpr uint32_t RECEIVE_DONE_SOURCE = 1;
constexpr uint32_t RECEIVE_OVERFLOW_SOURCE = 5;
constexpr uint32_t TRANSFER_OVERFLOW_SOURCE = 6;
constexpr uint32_t SW_TRIGGER_BIT = 0;
constexpr uint32_t MAX_ROWS = 0xFFFF;  // the 16-bit receive length
constexpr uint32_t PROGRAM_WORDS = seq::TRANSFER_PROGRAM_BYTES / 4;
// While the dispatcher is resetting the sequencer looks again after this long.
constexpr auto DISPATCHER_RECHECK = std::chrono::microseconds(100);

uint32_t First(uint32_t ready) {
    return ready & seq::ENTRY_INDEX_MASK;
}

uint32_t Last(uint32_t ready) {
    return (ready >> 16) & seq::ENTRY_INDEX_MASK;
}

// A readiness range runs from its first entry to its last, around the end of the table when the
// last is below the first.
bool InRange(uint32_t entry, uint32_t ready) {
    const uint32_t first = First(ready), last = Last(ready);
    return first <= last ? entry >= first && entry <= last : entry >= first || entry <= last;
}

AFE58JD18& AfeAt(const BoardModel& board, uint64_t window) {
    return dynamic_cast<AFE58JD18&>(*board.Find<SPI>(map::BAR, window).Slave(CHIP_SELECT));
}

}  // namespace

void Sequencer::Unacknowledged::Clear() {
    counts_.fill(0);
    head_ = size_ = 0;
}

void Sequencer::Unacknowledged::Add(uint32_t entry) {
    if (size_ == CAPACITY) Acknowledge();  // a host this far behind has lost the oldest anyway
    order_[(head_ + size_) % CAPACITY] = static_cast<uint16_t>(entry);
    ++size_;
    if (counts_[entry] != UINT16_MAX) ++counts_[entry];
}

void Sequencer::Unacknowledged::Acknowledge() {
    if (size_ == 0) return;  // a sync with nothing outstanding changes nothing
    const uint16_t entry = order_[head_];
    head_ = (head_ + 1) % CAPACITY;
    --size_;
    if (counts_[entry] != 0) --counts_[entry];
}

Sequencer::Sequencer(BoardModel& board)
    : board_(board),
      block_(board.Mapping(map::BAR)->Base() + map::SEQUENCER),
      bar_(board.Mapping(map::BAR)->Base()),
      control_(board.Find<SequencerControl>(map::BAR, map::SEQUENCER + seq::REGISTERS)),
      dispatcher_(board.Find<MSGDMA>(map::BAR, map::RX_DMA_DISPATCHER)),
      engine_(board.Find<PCIDMA>(map::DMA_BAR, kaldo::pcidma::WR_TABLE_LO)),
      controlPio_(board.Find<PIO>(map::BAR, map::CONTROL_PIO)),
      swTriggerPio_(board.Find<PIO>(map::BAR, map::SW_TRIGGER_PIO)),
      rxStart_(board.Find<RxRegister>(map::BAR, map::RX_START)),
      rxDecimation_(board.Find<RxRegister>(map::BAR, map::RX_DECIMATION)),
      interrupts_(board.Interrupts()),
      receives_(std::make_unique<Unacknowledged>()),
      transfers_(std::make_unique<Unacknowledged>()),
      scratch_(new int16_t[size_t{MAX_ROWS} * RECEIVE_CHANNELS]),
      tickNs_(std::chrono::nanoseconds(std::chrono::microseconds(1)).count()) {}

void Sequencer::SetTick(Clock::duration tick) {
    tickNs_.store(std::chrono::duration_cast<std::chrono::nanoseconds>(tick).count());
}

void Sequencer::AttachEchoSource(std::shared_ptr<EchoSource> source) {
    std::lock_guard lock(echoMutex_);
    echo_ = std::move(source);
}

void Sequencer::AtTrigger(uint64_t triggers, std::function<void()> action) {
    std::lock_guard lock(actionsMutex_);
    actions_.emplace_back(triggers, std::move(action));
    actionCount_.store(actions_.size());
}

// The actions due by the triggers fired so far run once each, outside the lock (they may set the
// board's switches, which wake this thread).
void Sequencer::RunTriggerActions() {
    std::vector<std::function<void()>> due;
    {
        std::lock_guard lock(actionsMutex_);
        const uint64_t fired = triggers_.load();
        for (auto it = actions_.begin(); it != actions_.end();) {
            if (it->first <= fired) {
                due.push_back(std::move(it->second));
                it = actions_.erase(it);
            } else {
                ++it;
            }
        }
        actionCount_.store(actions_.size());
    }
    for (auto& action : due) action();
}

Sequencer::Counts Sequencer::Totals() const {
    return {triggers_.load(), receivesDone_.load(), transfersDone_.load(), receiveOverflows_.load(),
            transferOverflows_.load()};
}

uint32_t Sequencer::Word(uint32_t entry, uint32_t word) const {
    const auto* at =
        reinterpret_cast<const uint32_t*>(block_ + uint64_t{seq::ENTRY_BYTES} * entry + 4 * word);
    return __atomic_load_n(at, __ATOMIC_RELAXED);
}

// A run starts afresh: entry 0, nothing outstanding, strobes given before it spent.
void Sequencer::Restart(Clock::time_point now) {
    const SequencerControl::State state = control_.Snapshot();
    starts_ = state.starts;
    next_ = 0;
    current_.store(0);
    due_ = now;
    triggerSyncsSeen_ = state.triggerSyncs;
    softwareTriggersSeen_ = swTriggerPio_.RisingEdges(SW_TRIGGER_BIT);
    receiveSyncsSeen_ = state.receiveSyncs;
    transferSyncsSeen_ = state.transferSyncs;
    receives_->Clear();
    transfers_->Clear();
}

void Sequencer::TakeSyncs(uint64_t receiveSyncs, uint64_t transferSyncs) {
    for (; receiveSyncsSeen_ < receiveSyncs; ++receiveSyncsSeen_) receives_->Acknowledge();
    for (; transferSyncsSeen_ < transferSyncs; ++transferSyncsSeen_) transfers_->Acknowledge();
}

bool Sequencer::TryFire(Clock::time_point now, bool ignoreTime, Clock::time_point* wakeAt) {
    return FireIfDue(now, ignoreTime, wakeAt);
}

// The run the entry was chosen in is still on: enabled, triggers running, not restarted.
bool Sequencer::StillRunning(uint64_t starts) const {
    const SequencerControl::State state = control_.Snapshot();
    const uint32_t enable = seq::COMMAND_ENABLE0 | seq::COMMAND_ENABLE1;
    return (state.command & enable) == enable && (state.mode & seq::MODE_TRIGGERS_RUNNING) &&
           state.starts == starts;
}

bool Sequencer::FireIfDue(Clock::time_point now, bool ignoreTime, Clock::time_point* wakeAt) {
    *wakeAt = Clock::time_point::max();
    const SequencerControl::State state = control_.Snapshot();
    if (state.starts != starts_) Restart(now);
    TakeSyncs(state.receiveSyncs, state.transferSyncs);
    const uint32_t enable = seq::COMMAND_ENABLE0 | seq::COMMAND_ENABLE1;
    if ((state.command & enable) != enable || !(state.mode & seq::MODE_TRIGGERS_RUNNING)) {
        return false;
    }
    if (!dispatcher_.Accepts()) {
        *wakeAt = now + DISPATCHER_RECHECK;
        return false;
    }
    if (!ignoreTime && now < due_) {
        *wakeAt = due_;
        return false;
    }
    const uint32_t entry = next_;
    uint32_t words[WORDS];
    for (uint32_t w = 0; w < WORDS; ++w) words[w] = Word(entry, w);
    // A trigger that waits for a synchronisation takes the latest one given since the last.
    const bool triggerSync = state.triggerSyncs > triggerSyncsSeen_;
    const uint64_t softwareTriggers = swTriggerPio_.RisingEdges(SW_TRIGGER_BIT);
    if ((words[seq::WORD_CHAIN] & seq::CHAIN_SYNC_REQUEST) && !triggerSync) return false;
    if ((words[seq::WORD_CHAIN] & seq::CHAIN_SYNC_MODE) &&
        softwareTriggers <= softwareTriggersSeen_) {
        return false;
    }
    const bool receive = InRange(entry, state.receiveReady);
    const bool transfer =
        (words[seq::WORD_RX_MAP] & seq::TRANSFER_ENABLE) && InRange(entry, state.transferReady);
    const bool waitReceive = state.mode & seq::MODE_WAIT_RECEIVE_OVERFLOW;
    const bool waitTransfer = state.mode & seq::MODE_WAIT_TRANSFER_OVERFLOW;
    if ((receive && waitReceive && receives_->Holds(entry)) ||
        (transfer && waitTransfer && transfers_->Holds(entry))) {
        return false;  // the host's sync wakes it
    }
    // The entry fires. The dispatcher shows busy from before the controls are read once more
    // until the entry's transfer is launched: a host that has stopped the triggers and then sees
    // it idle knows that no entry is still to launch a transfer. A sequencer that only looks
    // (disabled, waiting for its time or a sync) never shows busy.
    dispatcher_.SetEntryInProgress(true);
    const bool fired = StillRunning(state.starts);
    if (fired) Fire(entry, words, state, softwareTriggers, now);
    dispatcher_.SetEntryInProgress(false);
    return fired;
}

void Sequencer::Fire(uint32_t entry, const uint32_t* words, const SequencerControl::State& state,
                     uint64_t softwareTriggers, Clock::time_point now) {
    const bool receive = InRange(entry, state.receiveReady);
    const bool transfer =
        (words[seq::WORD_RX_MAP] & seq::TRANSFER_ENABLE) && InRange(entry, state.transferReady);
    if (actionCount_.load() != 0) RunTriggerActions();
    if (words[seq::WORD_CHAIN] & seq::CHAIN_SYNC_REQUEST) triggerSyncsSeen_ = state.triggerSyncs;
    if (words[seq::WORD_CHAIN] & seq::CHAIN_SYNC_MODE) softwareTriggersSeen_ = softwareTriggers;
    ++triggers_;
    if (receive && !Receive(entry, words)) return;  // stalled: the entry never completes
    if (transfer) {
        if (transfers_->Holds(entry)) {
            ++transferOverflows_;
            interrupts_.Raise(TRANSFER_OVERFLOW_SOURCE);
        }
        transfers_->Add(entry);
        Transfer(words);
        ++transfersDone_;
    }
    next_ = (words[seq::WORD_CHAIN] & seq::CHAIN_NEXT) >> 8;
    current_.store(next_);
    Schedule(now, words[seq::WORD_TRIGGER]);
}

// The next trigger follows this one by the entry's time; a board behind its schedule catches up
// at once rather than in a burst.
void Sequencer::Schedule(Clock::time_point now, uint32_t word0) {
    const auto period =
        std::chrono::nanoseconds(int64_t{(word0 & seq::TRIGGER_TIME) + 1} * tickNs_.load());
    const Clock::time_point base = (due_ <= now && now - due_ < period) ? due_ : now;
    due_ = base + period;
}

bool Sequencer::Receive(uint32_t entry, const uint32_t* words) {
    if (receives_->Holds(entry)) {
        ++receiveOverflows_;
        interrupts_.Raise(RECEIVE_OVERFLOW_SOURCE);
    }
    ReceiveSetup setup = SetupOf(entry, words);
    const bool stalls = dispatcher_.StallsNow();
    if (stalls) setup.length /= 2;  // the rows before the stall reach DDR4, no more
    std::shared_ptr<EchoSource> echo;
    {
        std::lock_guard lock(echoMutex_);
        echo = echo_;
    }
    auto fill = [&](int16_t* rows) {
        if (echo) {
            echo->Fill(board_, setup, rows);
        } else {
            FillReceive(setup, rows);
        }
    };
    const uint64_t address = words[seq::WORD_RX_ADDRESS];
    const uint64_t bytes = uint64_t{setup.length} * RECEIVE_ROW_BYTES;
    Ddr4& ddr4 = board_.Ddr4Memory();
    if (!ddr4.Holds(address, bytes)) {
        Refused(address);
        return !stalls;
    }
    if (bytes != 0 && !ddr4.FillInPlace(address, bytes, [&](uint8_t* at) {
            fill(reinterpret_cast<int16_t*>(at));
        })) {
        fill(scratch_.get());
        ddr4.Write(address, scratch_.get(), bytes);
    }
    if (stalls) return false;
    receives_->Add(entry);
    ++receivesDone_;
    dispatcher_.ReceiveDone();
    if ((words[seq::WORD_RX_CONTROL] & seq::RX_INTERRUPT) && dispatcher_.InterruptEnabled()) {
        interrupts_.Raise(RECEIVE_DONE_SOURCE);
    }
    return true;
}

// The memory controller refuses a write beyond the memory fitted: the dispatcher gets an error
// response, nothing lands in DDR4, and the receive neither completes nor interrupts. The board
// logs the failed write as its own access at the dispatcher's window, with the DDR4 address.
void Sequencer::Refused(uint64_t address) {
    dispatcher_.ReceiveFailed();
    board_.LogOwnAccess(map::BAR, map::RX_DMA_DISPATCHER, static_cast<uint32_t>(address));
}

ReceiveSetup Sequencer::SetupOf(uint32_t entry, const uint32_t* words) const {
    ReceiveSetup setup{};
    setup.entry = entry;
    setup.firing = entry % NumberOfFirings();
    setup.length = (words[seq::WORD_RX_LENGTH] & seq::RX_LENGTH) >> 16;
    setup.rxStart = rxStart_.Value();
    setup.decimation = std::max<uint32_t>(rxDecimation_.Value(), 1);
    const uint32_t mapId = (words[seq::WORD_RX_MAP] & seq::RX_MAP) >> 12;
    const uint8_t* map = block_ + seq::RX_MAPS + uint64_t{seq::RX_MAP_BYTES} * mapId;
    for (uint32_t r = 0; r < RECEIVE_CHANNELS; ++r) {
        setup.map[r] = __atomic_load_n(map + r, __ATOMIC_RELAXED);
    }
    setup.testPatterns = TestPatterns();
    return setup;
}

// The TX chips' firing count (chip 0's configuration register, bits 11..0 plus one).
uint32_t Sequencer::NumberOfFirings() const {
    const auto* config = reinterpret_cast<const uint32_t*>(bar_ + map::TX_FPGA_REGISTERS +
                                                           4ull * kaldo::tx::CONFIGURATION);
    return (__atomic_load_n(config, __ATOMIC_RELAXED) & kaldo::tx::CONFIG_FIRINGS) + 1;
}

bool Sequencer::TestPatterns() const {
    using namespace kaldo::afe;
    return AfeAt(board_, map::AFE0_SPI).Register(TEST_PATTERN) == TEST_PATTERN_ON &&
           AfeAt(board_, map::AFE1_SPI).Register(TEST_PATTERN) == TEST_PATTERN_ON &&
           (controlPio_.Output() & map::CONTROL_TEST_PATTERNS) != 0;
}

// The program's six (register, value) pairs go to the engine as the board's own writes.
void Sequencer::Transfer(const uint32_t* words) {
    const uint32_t idx = (words[seq::WORD_RX_MAP] & seq::TRANSFER_INDEX) >> 24;
    const auto* program = reinterpret_cast<const uint32_t*>(
        block_ + seq::TRANSFER_PROGRAMS + uint64_t{seq::TRANSFER_PROGRAM_BYTES} * idx);
    uint32_t pairs[PROGRAM_WORDS];
    for (uint32_t i = 0; i < PROGRAM_WORDS; ++i)
        pairs[i] = __atomic_load_n(program + i, __ATOMIC_RELAXED);
    board_.ReplayTransferProgram(pairs, PROGRAM_WORDS / 2);
}

}  // namespace sim
