#include "sim/board/cores/PCIDMA.h"

#include <algorithm>
#include <cstring>

#include "datapath/PCIDMARegisters.h"
#include "sim/board/Ddr4.h"
#include "sim/board/FaultRecord.h"
#include "sim/bus/DmaMemory.h"
#include "sim/bus/InterruptLine.h"

namespace sim {

namespace {

using namespace kaldo::pcidma;

constexpr uint32_t ALL_BITS = 0xFFFFFFFF;
constexpr uint32_t BASE = WR_TABLE_LO;  // the window starts at the first engine register
constexpr uint64_t FIFO_COUNT_MAX = WR_FIFO_COUNT_MASK;

constexpr RegisterRow REGISTERS[] = {
    {WR_TABLE_LO - BASE, 0, ALL_BITS},     {WR_TABLE_HI - BASE, 0, ALL_BITS},
    {WR_FIFO_ADDR_LO - BASE, 0, ALL_BITS}, {WR_FIFO_ADDR_HI - BASE, 0, ALL_BITS},
    {WR_LAST_PTR - BASE, 0, ALL_BITS},     {WR_TABLE_SIZE - BASE, 0, ALL_BITS},
    {WR_FIFO_COUNT - BASE, 0, 0},
};

constexpr uint32_t DESCRIPTOR_ID_MASK = 0x7F;  // word 4 bits 24..18
constexpr uint32_t DESCRIPTOR_IDS = DESCRIPTOR_ID_MASK + 1;
constexpr uint32_t DESCRIPTOR_RESERVED = 0xFE000000;  // word 4 bits 31..25
constexpr uint32_t LENGTH_WORD = 4;

// A descriptor as fetched; false when its identifier is not `index` modulo 128 or a reserved bit
// is set: the engine refuses it.
bool Decode(const void* bytes, uint64_t index, PCIDMA::Descriptor* d) {
    uint32_t words[DESCRIPTOR_BYTES / 4];
    std::memcpy(words, bytes, sizeof words);
    *d = {uint64_t{words[1]} << 32 | words[0], uint64_t{words[3]} << 32 | words[2],
          4ull * (words[LENGTH_WORD] & DESCRIPTOR_WORDS_MASK)};
    const uint32_t id = (words[LENGTH_WORD] >> DESCRIPTOR_ID_SHIFT) & DESCRIPTOR_ID_MASK;
    const bool reserved = (words[LENGTH_WORD] & DESCRIPTOR_RESERVED) != 0 || words[5] != 0 ||
                          words[6] != 0 || words[7] != 0;
    return id == index % DESCRIPTOR_IDS && !reserved;
}

}  // namespace

PCIDMA::PCIDMA(uint32_t bar, uint64_t base, Ddr4& ddr4, const DmaMemory& memory,
               InterruptLine& interrupts, FaultRecord& faults, std::function<void()> wake)
    : RegisterFile(bar, base, WINDOW, REGISTERS),
      ddr4_(ddr4),
      memory_(memory),
      interrupts_(interrupts),
      faults_(faults),
      wake_(std::move(wake)) {}

void PCIDMA::SetRate(uint64_t bytesPerSecond) {
    rate_.store(bytesPerSecond);
}

void PCIDMA::SetStalled(bool stalled, uint32_t afterDescriptors) {
    stallAfter_.store(afterDescriptors);
    stalled_.store(stalled);
    wake_();
}

void PCIDMA::SetSlow(uint64_t bytesPerSecond) {
    slow_.store(bytesPerSecond);
}

void PCIDMA::SetSequencerLaunch(bool sequencer) {
    sequencerLaunch_ = sequencer;
}

bool PCIDMA::Busy() const {
    std::lock_guard lock(queueMutex_);
    return count_ != 0;
}

void PCIDMA::DropQueue() {
    std::lock_guard lock(queueMutex_);
    tablesDropped_ += count_;
    head_ = count_ = 0;
    pending_ = 0;
    pacing_ = false;
}

uint64_t PCIDMA::TablesDropped() const {
    return tablesDropped_.load();
}

uint64_t PCIDMA::TablesRun() const {
    return tablesRun_.load();
}

uint64_t PCIDMA::TablesDone() const {
    return tablesDone_.load();
}

uint64_t PCIDMA::DescriptorErrors() const {
    return descriptorErrors_.load();
}

uint32_t PCIDMA::OnRead(uint32_t reg, uint32_t stored) const {
    if (reg != WR_FIFO_COUNT - BASE) return stored;
    return static_cast<uint32_t>(std::min(pending_.load(), FIFO_COUNT_MAX));
}

// Writing WR_LAST_PTR hands the table to the engine's queue; the copy runs on the activity thread.
void PCIDMA::OnWrite(uint32_t reg, uint32_t written, uint32_t /*lanes*/) {
    if (reg != WR_LAST_PTR - BASE) return;
    const uint64_t table = uint64_t{Stored(WR_TABLE_HI - BASE)} << 32 | Stored(WR_TABLE_LO - BASE);
    const uint64_t count = uint64_t{written} + 1;
    const uint64_t tableSize = uint64_t{Stored(WR_TABLE_SIZE - BASE)} + 1;
    const uint64_t fifo =
        uint64_t{Stored(WR_FIFO_ADDR_HI - BASE)} << 32 | Stored(WR_FIFO_ADDR_LO - BASE);
    const bool fetched = fifo == DESCRIPTOR_FIFO && count <= tableSize;
    ++tablesRun_;
    {
        std::lock_guard lock(queueMutex_);
        if (count_ == QUEUE_TABLES) {
            ++descriptorErrors_;  // the engine's queue is full: the launch is lost
            return;
        }
        queue_[(head_ + count_) % QUEUE_TABLES] =
            Job{table, count, fetched, 0, sequencerLaunch_, false};
        ++count_;
        pending_ += count;
    }
    wake_();
}

uint64_t PCIDMA::EffectiveRate() const {
    const uint64_t slow = slow_.load();
    return slow != 0 ? slow : rate_.load();
}

PCIDMA::Progress PCIDMA::Run(Clock::time_point now, Clock::time_point* wakeAt) {
    Job* job;
    {
        std::lock_guard lock(queueMutex_);
        if (count_ == 0) return Progress::Idle;
        job = &queue_[head_];  // only this thread changes the head job
    }
    if (stalled_.load() && job->next >= stallAfter_.load()) {
        faults_.Fire(BoardFault::PcieDmaStalled);
        *wakeAt = Clock::time_point::max();
        return Progress::Waiting;
    }
    if (job->count > MAX_DESCRIPTORS || !job->fetched) {
        Fail(*job);
    } else {
        Descriptor d{};
        const bool readable = ReadDescriptor(*job, &d);
        if (readable && Paced(d, now, wakeAt)) return Progress::Waiting;
        if (!readable || !Copy(d)) {
            ++descriptorErrors_;
            job->failed = true;
        }
        ++job->next;
        --pending_;
    }
    if (job->next == job->count) Finish(*job);
    return Progress::Copied;
}

// No such table, or no descriptors in the engine's FIFO: the engine drops the launch whole.
void PCIDMA::Fail(Job& job) {
    ++descriptorErrors_;
    job.failed = true;
    pending_ -= job.count - job.next;
    job.next = job.count;
}

bool PCIDMA::ReadDescriptor(const Job& job, Descriptor* d) const {
    const uint64_t at = job.table + DESCRIPTORS + uint64_t{DESCRIPTOR_BYTES} * job.next;
    bool valid = false;
    const bool readable = memory_.WithHost(
        at, DESCRIPTOR_BYTES, [&](void* bytes) { valid = Decode(bytes, job.next, d); });
    return readable && valid;
}

// A paced engine finishes a descriptor only when its bytes have had the time they take.
bool PCIDMA::Paced(const Descriptor& d, Clock::time_point now, Clock::time_point* wakeAt) {
    const uint64_t rate = EffectiveRate();
    if (rate == 0 || d.length == 0) return false;
    if (!pacing_) {
        pacing_ = true;
        dueAt_ = now + std::chrono::nanoseconds(d.length * 1000000000ull / rate);
    }
    if (now < dueAt_) {
        *wakeAt = dueAt_;
        return true;
    }
    pacing_ = false;
    if (slow_.load() != 0) faults_.Fire(BoardFault::PcieDmaSlow);
    return false;
}

// One descriptor: DDR4 into the host pages, under the lock that keeps them locked.
bool PCIDMA::Copy(const Descriptor& d) {
    if (d.source < DDR4_BASE || !ddr4_.Holds(d.source - DDR4_BASE, d.length)) return false;
    if (d.length == 0) return true;
    return memory_.WithHost(d.destination, d.length,
                            [&](void* host) { ddr4_.Read(d.source - DDR4_BASE, host, d.length); });
}

// The done flag goes to host memory as a release store: a host that sees it sees the data.
void PCIDMA::Finish(Job& job) {
    const bool succeeded = !job.failed;
    if (succeeded) {
        memory_.WithHost(job.table, sizeof(uint32_t), [](void* status) {
            __atomic_fetch_or(static_cast<uint32_t*>(status), STATUS_DONE, __ATOMIC_RELEASE);
        });
        ++tablesDone_;
    }
    const bool raise = job.raise && succeeded;
    {
        std::lock_guard lock(queueMutex_);
        head_ = (head_ + 1) % QUEUE_TABLES;
        --count_;
    }
    if (raise) interrupts_.Raise(TRANSFER_DONE_SOURCE);
}

}  // namespace sim
