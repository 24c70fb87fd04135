/*
 * Builds the simulated board and routes accesses to its cores. A trapped host access arrives in
 * TrapAccess, is matched to a core by BAR and offset, runs under one lock, is logged, and wakes
 * the activity thread if it was a write. The sequencer's replay takes the same lock and writes to
 * the cores directly, while Peek and Poke serve tests without logging. Construction has a fixed
 * order: mappings, cores, sealing, memories, sequencer, activity; destruction stops the activity
 * and interrupts before the mappings go.
 */
#include "sim/board/BoardModel.h"

#include <pthread.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "datapath/PCIDMARegisters.h"
#include "module/BoardMap.h"
#include "sim/board/Floorplan.h"
#include "sim/board/Sequencer.h"
#include "sim/board/cores/PCIDMA.h"
#include "sim/bus/AccessLog.h"
#include "sim/bus/HostWindowSpace.h"

namespace sim {

namespace {

constexpr uint64_t REGISTER_ALIGNMENT = 4;

// The calling thread's id for the access log, asked of the kernel once per thread: a system call
// costs several percent of a trapped access. Initial-exec TLS is reached without allocating, as
// the fault handler needs; a forked child's thread has a new id and asks again.
__attribute__((tls_model("initial-exec"))) thread_local pid_t cachedThreadId = 0;
// The variable exists only so that the registration runs during static initialisation. After a
// fork the child's thread inherits the cached value, which names the parent's thread, so the
// handler resets it to 0.
const int forgetThreadIdInChild = pthread_atfork(nullptr, nullptr, [] { cachedThreadId = 0; });

uint64_t ThreadId() {
    // Zero means not asked yet, which works because the kernel gives no thread the id 0.
    if (cachedThreadId == 0) cachedThreadId = gettid();
    return static_cast<uint64_t>(cachedThreadId);
}

}  // namespace

BoardModel::BoardModel(uint32_t index, AccessLog& log, DmaMemory& hostMemory)
    : index_(index),
      log_(log),
      hostMemory_(hostMemory),
      slot_(HostWindowSpace::Allocate()),
      status_(faults_),
      interrupts_(interruptThread_) {
    // Both mappings must exist before InstallCores, since AddCore looks up a core's mapping to
    // claim its registers. Seal has to follow the last claim. The activity is attached at the end
    // because it needs both the sequencer and the DMA engine, which must be complete by then.
    mappings_.push_back(
        std::make_unique<BarMapping>(*this, kaldo::board::DMA_BAR, DMA_BAR_SIZE, slot_));
    mappings_.push_back(std::make_unique<BarMapping>(*this, kaldo::board::BAR, BAR_SIZE,
                                                     slot_ + HostWindowSpace::BAR_OFFSET));
    InstallCores(*this);
    Seal();
    LoadMemories(*this);
    sequencer_ = std::make_unique<Sequencer>(*this);
    activity_.Attach(*sequencer_, Find<PCIDMA>(kaldo::board::DMA_BAR, kaldo::pcidma::WR_TABLE_LO));
}

// The board's own work ends first; no delivery may still run when the mappings go; once they are
// unregistered, no fault reaches the cores. The board's addresses stay reserved for good: a stale
// pointer faults there.
BoardModel::~BoardModel() {
    activity_.Stop();
    interrupts_.Disable();
    mappings_.clear();
    HostWindowSpace::Retire(slot_);
}

// Returns null for a BAR the board lacks; AddCore and CheckedMapping turn that into their own
// exceptions.
BarMapping* BoardModel::Mapping(uint32_t bar) const {
    for (const auto& mapping : mappings_) {
        if (mapping->Bar() == bar) return mapping.get();
    }
    return nullptr;
}

void BoardModel::SetTiming(const BoardTiming& timing) {
    // The lock covers both steps, so two concurrent calls cannot leave the models with one timing
    // and timing_ with the other.
    std::lock_guard lock(timingMutex_);
    ApplyTiming(*this, timing);
    timing_ = timing;
}

BoardTiming BoardModel::Timing() const {
    std::lock_guard lock(timingMutex_);
    return timing_;
}

void BoardModel::AddCore(std::unique_ptr<Core> core) {
    BarMapping* mapping = Mapping(core->Bar());
    if (mapping == nullptr) throw std::logic_error("sim: core on a BAR the board lacks");
    // The registers are claimed while `core` still owns the object; after the move in the next
    // line the pointer is empty and must not be used.
    mapping->ClaimRegisters(core->Base(), core->Size());
    cores_.push_back(std::move(core));
}

void BoardModel::Seal() {
    for (const auto& mapping : mappings_) mapping->Seal();
}

// Searches in the order the cores were added and returns the first whose window holds the offset,
// or null for a gap between windows.
Core* BoardModel::CoreAt(uint32_t bar, uint64_t offset) const {
    for (const auto& core : cores_) {
        if (core->Contains(bar, offset)) return core.get();
    }
    return nullptr;
}

uint32_t BoardModel::TrapAccess(uint32_t bar, uint64_t offset, unsigned width, bool write,
                                uint32_t value) {
    // Held until the access is logged, so the log lists this board's trapped accesses in the order
    // the cores saw them.
    std::lock_guard lock(accessMutex_);
    Core* core = CoreAt(bar, offset);
    if (write) {
        if (core != nullptr) core->Write(offset - core->Base(), value, width);
    } else {
        // Cores see offsets relative to their own window: with a base of 0x100, an access at 0x108
        // reaches the core as 8. Where no core claims the address, a read gives 0 and a write has
        // no effect, yet both are logged and also kept in unclaimed_.
        value = core != nullptr ? core->Read(offset - core->Base(), width) : 0;
    }
    const Access access{index_, bar,        offset, write, static_cast<uint8_t>(width),
                        value,  ThreadId(), false};
    log_.Append(access);
    if (core == nullptr) unclaimed_.Append(access);
    if (write) activity_.Wake();  // the sequencer and the engine look at what changed
    return value;
}

void BoardModel::ReplayTransferProgram(const uint32_t* pairs, size_t count) {
    constexpr unsigned WIDTH = 4;
    PCIDMA& engine = Find<PCIDMA>(kaldo::board::DMA_BAR, kaldo::pcidma::WR_TABLE_LO);
    // One lock spans the whole program, so no trapped host access can land between two of its
    // writes or while the engine is marked as launched by the sequencer.
    std::lock_guard lock(accessMutex_);
    engine.SetSequencerLaunch(true);
    for (size_t i = 0; i < count; ++i) {
        // Pairs lie flat in the array: pair 1 has its register offset in pairs[2] and its value in
        // pairs[3], so the caller must supply 2 * count words.
        const uint64_t offset = pairs[2 * i];
        const uint32_t value = pairs[2 * i + 1];
        if (Core* core = CoreAt(kaldo::board::DMA_BAR, offset)) {
            core->Write(offset - core->Base(), value, WIDTH);
        }
        log_.Append(
            Access{index_, kaldo::board::DMA_BAR, offset, true, WIDTH, value, ThreadId(), true});
    }
    engine.SetSequencerLaunch(false);
}

void BoardModel::LogOwnAccess(uint32_t bar, uint64_t offset, uint32_t value) {
    constexpr unsigned WIDTH = 4;
    log_.Append(Access{index_, bar, offset, true, WIDTH, value, ThreadId(), true});
}

void BoardModel::OpenHostViews() {
    for (const auto& mapping : mappings_) mapping->OpenHostView();
}

void BoardModel::CloseHostViews() {
    for (const auto& mapping : mappings_) mapping->CloseHostView();
}

uint64_t BoardModel::UnclaimedAccessCount() const {
    // The log keeps a bounded number of entries, so the total adds those it dropped: after 70
    // unclaimed accesses with 64 kept, 64 + 6 gives 70.
    return unclaimed_.Entries().size() + unclaimed_.Lost();
}

BarMapping& BoardModel::CheckedMapping(uint32_t bar, uint64_t offset) const {
    BarMapping* mapping = Mapping(bar);
    // The null test must come first, as the size is read through the pointer. In a mapping of
    // 0x10000 bytes, 0xFFFC is the last offset that passes both this check and the alignment
    // check.
    if (mapping == nullptr || offset >= mapping->Size()) {
        throw std::out_of_range("sim: BAR " + std::to_string(bar) + " has no offset " +
                                std::to_string(offset));
    }
    if (offset % REGISTER_ALIGNMENT != 0) {
        throw std::invalid_argument("sim: register offset " + std::to_string(offset) +
                                    " is not 4-byte aligned");
    }
    return *mapping;
}

uint32_t BoardModel::Peek(uint32_t bar, uint64_t offset) const {
    const BarMapping& mapping = CheckedMapping(bar, offset);
    // A register page is answered by its core's Peek rather than Read, and a gap between windows
    // gives 0 as it does for the host. Other pages are plain memory and are copied out directly.
    if (mapping.IsRegisterPage(offset)) {
        const Core* core = CoreAt(bar, offset);
        return core != nullptr ? core->Peek(offset - core->Base()) : 0;
    }
    uint32_t value;
    std::memcpy(&value, mapping.Base() + offset, sizeof value);
    return value;
}

void BoardModel::Poke(uint32_t bar, uint64_t offset, uint32_t value) {
    const BarMapping& mapping = CheckedMapping(bar, offset);
    if (mapping.IsRegisterPage(offset)) {
        if (Core* core = CoreAt(bar, offset)) core->Poke(offset - core->Base(), value);
        // The wake follows the store, so the activity thread looks at the board once the new value
        // is in place. It also happens when no core claimed the offset and the value was dropped.
        activity_.Wake();
        return;
    }
    std::memcpy(mapping.Base() + offset, &value, sizeof value);
    activity_.Wake();
}

}  // namespace sim
