#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "sim/board/ReceiveData.h"
#include "sim/board/cores/SequencerControl.h"

namespace sim {

class BoardModel;
class InterruptLine;
class MSGDMA;
class PCIDMA;
class PIO;
class RxRegister;

// The sequencer: while enabled (command bits 0 and 1) and with triggers running (mode bit 0) it
// walks the entry ring, one entry per trigger, on the board's activity thread. For each entry it
// waits for the entry's time, and for a synchronisation when the entry asks for one; receives
// into DDR4 through the RX DMA dispatcher when the entry is inside the receive readiness range;
// then replays the entry's transfer program on the PCIe DMA engine when the entry enables one
// inside the transfer readiness range. Receives and transfers stay unacknowledged until the host's
// receive (transfer) sync; one into an entry whose previous one is unacknowledged is an overflow.
class Sequencer {
public:
    using Clock = std::chrono::steady_clock;

    explicit Sequencer(BoardModel& board);  // after the board's cores are in place

    void SetTick(Clock::duration tick);
    void AttachEchoSource(std::shared_ptr<EchoSource> source);
    // `action` runs on the activity thread before the entry after the first `triggers` fires.
    void AtTrigger(uint64_t triggers, std::function<void()> action);

    // Fires the current entry when it may. With `ignoreTime` (manual stepping) the entry's time
    // is not waited for. False when it may not fire now; `wakeAt` then says when it might
    // (time_point::max() when only a host action can change that).
    bool TryFire(Clock::time_point now, bool ignoreTime, Clock::time_point* wakeAt);

    struct Counts {
        uint64_t triggers;
        uint64_t receives;
        uint64_t transfers;
        uint64_t receiveOverflows;
        uint64_t transferOverflows;
    };
    Counts Totals() const;
    uint32_t CurrentEntry() const { return current_.load(); }

private:
    static constexpr uint32_t ENTRIES = 16384;
    static constexpr uint32_t WORDS = 8;

    // Done and not yet acknowledged: a count per entry and the entries in the order they were
    // done, which the host's syncs acknowledge oldest first.
    class Unacknowledged {
    public:
        void Clear();
        bool Holds(uint32_t entry) const { return counts_[entry] != 0; }
        void Add(uint32_t entry);
        void Acknowledge();

    private:
        static constexpr size_t CAPACITY = 65536;
        std::array<uint16_t, ENTRIES> counts_{};
        std::array<uint16_t, CAPACITY> order_{};
        size_t head_ = 0;
        size_t size_ = 0;
    };

    bool FireIfDue(Clock::time_point now, bool ignoreTime, Clock::time_point* wakeAt);
    bool StillRunning(uint64_t starts) const;
    void Fire(uint32_t entry, const uint32_t* words, const SequencerControl::State& state,
              uint64_t softwareTriggers, Clock::time_point now);
    void Restart(Clock::time_point now);
    void TakeSyncs(uint64_t receiveSyncs, uint64_t transferSyncs);
    bool MayFire(uint32_t entry, const uint32_t* words, bool receive, bool transfer);
    uint32_t Word(uint32_t entry, uint32_t word) const;
    bool Receive(uint32_t entry, const uint32_t* words);  // false: the dispatcher stalled
    void Refused(uint64_t address);
    void Transfer(const uint32_t* words);
    ReceiveSetup SetupOf(uint32_t entry, const uint32_t* words) const;
    uint32_t NumberOfFirings() const;
    bool TestPatterns() const;
    void Schedule(Clock::time_point now, uint32_t word0);
    void RunTriggerActions();

    BoardModel& board_;
    const uint8_t* block_;  // the sequencer's window: entries, programs, maps
    const uint8_t* bar_;
    SequencerControl& control_;
    MSGDMA& dispatcher_;
    PCIDMA& engine_;
    PIO& controlPio_;
    PIO& swTriggerPio_;
    RxRegister& rxStart_;
    RxRegister& rxDecimation_;
    InterruptLine& interrupts_;

    // Activity thread only.
    uint64_t starts_ = 0;
    uint32_t next_ = 0;
    Clock::time_point due_{};
    uint64_t triggerSyncsSeen_ = 0;
    uint64_t softwareTriggersSeen_ = 0;
    uint64_t receiveSyncsSeen_ = 0;
    uint64_t transferSyncsSeen_ = 0;
    std::unique_ptr<Unacknowledged> receives_;
    std::unique_ptr<Unacknowledged> transfers_;
    std::unique_ptr<int16_t[]> scratch_;  // a receive that cannot be written in place

    std::atomic<int64_t> tickNs_;
    std::mutex echoMutex_;
    std::shared_ptr<EchoSource> echo_;
    std::mutex actionsMutex_;
    std::vector<std::pair<uint64_t, std::function<void()>>> actions_;
    std::atomic<size_t> actionCount_{0};
    std::atomic<uint32_t> current_{0};
    std::atomic<uint64_t> triggers_{0};
    std::atomic<uint64_t> receivesDone_{0};
    std::atomic<uint64_t> transfersDone_{0};
    std::atomic<uint64_t> receiveOverflows_{0};
    std::atomic<uint64_t> transferOverflows_{0};
};

}  // namespace sim
