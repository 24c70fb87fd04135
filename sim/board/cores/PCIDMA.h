#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>

#include "sim/board/RegisterFile.h"

namespace sim {

class Ddr4;
class DmaMemory;
class FaultRecord;
class InterruptLine;

// The PCIe write DMA engine. Writing WR_LAST_PTR queues the descriptor table at WR_TABLE_HI/LO
// in host memory; the engine works through its queue on the board's activity thread, one
// descriptor at a time: each copies its length from DDR4 (engine addresses from 4 GiB up) to its
// host bus address, at the engine's rate. WR_FIFO_COUNT counts the descriptors queued and not yet
// completed (saturating at 255). When every descriptor of a table succeeded the engine sets the
// done flag in the table's status word, and for a table the sequencer launched it raises
// interrupt source 0. A descriptor naming memory outside DDR4 or host memory not locked for DMA
// is a descriptor error: counted, nothing copied, and the table is never marked done.
//
// The engine takes the launch as given: it fetches descriptors 0 to WR_LAST_PTR of a table of
// WR_TABLE_SIZE + 1 into its descriptor FIFO at WR_FIFO_ADDR (on this board at 0x2000000). A
// launch whose last pointer lies beyond the table, or whose FIFO address is not the FIFO, finds no
// descriptors: every descriptor of it is an error. A fetched descriptor must carry its index
// modulo 128 as identifier and zeros in its reserved bits (word 4 bits 31..25, words 5 to 7); one
// that does not is a descriptor error.
class PCIDMA : public RegisterFile {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr uint64_t WINDOW = 0x20;
    static constexpr size_t QUEUE_TABLES = 256;  // launches the engine holds at once
    static constexpr uint32_t TRANSFER_DONE_SOURCE = 0;

    PCIDMA(uint32_t bar, uint64_t base, Ddr4& ddr4, const DmaMemory& memory,
           InterruptLine& interrupts, FaultRecord& faults, std::function<void()> wake);

    // Bytes per second the engine copies; 0 for as fast as the machine allows.
    void SetRate(uint64_t bytesPerSecond);
    // Faults: the engine stalls once `afterDescriptors` descriptors of a table are copied (false
    // lets it go on); a slow engine copies at `bytesPerSecond` whatever its rate (0 heals it).
    void SetStalled(bool stalled, uint32_t afterDescriptors = 0);
    void SetSlow(uint64_t bytesPerSecond);
    // While set (by the sequencer, under the board's access lock), launches are the sequencer's.
    void SetSequencerLaunch(bool sequencer);

    enum class Progress { Idle, Copied, Waiting };
    struct Descriptor {
        uint64_t source;
        uint64_t destination;
        uint64_t length;
    };
    // Activity thread: copies the next descriptor of the table at the head of the queue. Waiting
    // sets `wakeAt` (time_point::max() when only a host action can help).
    Progress Run(Clock::time_point now, Clock::time_point* wakeAt);
    bool Busy() const;
    // The device closes: the tables still queued are dropped, counted, never resumed into memory a
    // later session locks. Only while the activity thread is stopped.
    void DropQueue();
    uint64_t TablesDropped() const;

    uint64_t TablesRun() const;         // tables launched since the board was built
    uint64_t TablesDone() const;        // tables completed with their done flag set
    uint64_t DescriptorErrors() const;  // descriptors (or tables) that could not be copied

protected:
    uint32_t OnRead(uint32_t reg, uint32_t stored) const override;
    void OnWrite(uint32_t reg, uint32_t written, uint32_t lanes) override;

private:
    struct Job {
        uint64_t table;
        uint64_t count;
        bool fetched;   // the launch reached the descriptor FIFO with a table that holds it
        uint64_t next;  // descriptors done
        bool raise;     // launched by the sequencer
        bool failed;
    };

    bool ReadDescriptor(const Job& job, Descriptor* d) const;
    void Fail(Job& job);
    bool Paced(const Descriptor& d, Clock::time_point now, Clock::time_point* wakeAt);
    bool Copy(const Descriptor& d);
    void Finish(Job& job);
    uint64_t EffectiveRate() const;

    Ddr4& ddr4_;
    const DmaMemory& memory_;
    InterruptLine& interrupts_;
    FaultRecord& faults_;
    std::function<void()> wake_;

    mutable std::mutex queueMutex_;  // after the core's lock
    std::array<Job, QUEUE_TABLES> queue_{};
    size_t head_ = 0;
    size_t count_ = 0;
    std::atomic<uint64_t> pending_{0};  // descriptors not yet completed

    bool sequencerLaunch_ = false;  // under the board's access lock
    bool pacing_ = false;           // activity thread: the head descriptor is being paced
    Clock::time_point dueAt_{};     //   until then
    std::atomic<uint64_t> rate_{0};
    std::atomic<uint64_t> slow_{0};
    std::atomic<bool> stalled_{false};
    std::atomic<uint32_t> stallAfter_{0};
    std::atomic<uint64_t> tablesRun_{0};
    std::atomic<uint64_t> tablesDone_{0};
    std::atomic<uint64_t> descriptorErrors_{0};
    std::atomic<uint64_t> tablesDropped_{0};
};

}  // namespace sim
