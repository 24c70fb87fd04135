#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

#include "sim/board/BoardActivity.h"
#include "sim/board/BoardTiming.h"
#include "sim/board/Core.h"
#include "sim/board/Ddr4.h"
#include "sim/board/FaultRecord.h"
#include "sim/board/StatusInputs.h"
#include "sim/bus/AccessLog.h"
#include "sim/bus/BarMapping.h"
#include "sim/bus/InterruptLine.h"
#include "sim/bus/InterruptThread.h"

namespace sim {

class AccessLog;
class DmaMemory;
class Sequencer;

// The whole simulated board: its BAR mappings, the models of its IP cores at their windows, the
// signals between them, its interrupt with a delivery thread of its own, and the activity thread
// of its sequencer and DMA engine. Built with the cores of the floorplan (Floorplan.cpp) and
// sealed: from then on its register pages trap.
class BoardModel {
public:
    static constexpr uint64_t DMA_BAR_SIZE = 0x10000;  // the PCIe DMA engine's registers
    static constexpr uint64_t BAR_SIZE = 0x4000000;    // every other core, the flash last

    // `hostMemory`: the bus's record of host memory locked for DMA, which the board's engine
    // reaches.
    BoardModel(uint32_t index, AccessLog& log, DmaMemory& hostMemory);
    ~BoardModel();
    BoardModel(const BoardModel&) = delete;
    BoardModel& operator=(const BoardModel&) = delete;

    uint32_t Index() const { return index_; }
    StatusInputs& Status() { return status_; }
    FaultRecord& Faults() { return faults_; }
    Ddr4& Ddr4Memory() { return ddr4_; }
    DmaMemory& HostMemory() const { return hostMemory_; }
    const FaultRecord& Faults() const { return faults_; }
    InterruptLine& Interrupts() { return interrupts_; }
    BoardActivity& Activity() { return activity_; }
    Sequencer& SequencerModel() const { return *sequencer_; }
    BarMapping* Mapping(uint32_t bar) const;

    // Floorplan: adds a core at its window. Only before the board is sealed.
    template <class C, class... Args>
    C& Add(Args&&... args) {
        auto core = std::make_unique<C>(std::forward<Args>(args)...);
        C& added = *core;
        AddCore(std::move(core));
        return added;
    }
    // The core of type C whose window starts at `base` of `bar`.
    template <class C>
    C& Find(uint32_t bar, uint64_t base) const {
        for (const auto& core : cores_) {
            if (core->Bar() == bar && core->Base() == base) {
                if (auto* found = dynamic_cast<C*>(core.get())) return *found;
            }
        }
        throw std::logic_error("sim: no such core on the board");
    }
    // Calls `visit` with every core of type C.
    template <class C, class Visit>
    void ForEach(Visit visit) const {
        for (const auto& core : cores_) {
            if (auto* found = dynamic_cast<C*>(core.get())) visit(*found);
        }
    }

    // Durations of the board's hardware activity: handed to every model that has them.
    void SetTiming(const BoardTiming& timing);
    BoardTiming Timing() const;

    // A host access to a register page, from the fault handler: one at a time per board, like
    // the transactions on the board's PCIe link, each recorded in the access log.
    uint32_t TrapAccess(uint32_t bar, uint64_t offset, unsigned width, bool write, uint32_t value);
    // The sequencer's replay of a transfer program: (register, value) pairs written to the PCIe
    // DMA engine's registers on BAR 0, in order, as the board's own accesses (logged so).
    void ReplayTransferProgram(const uint32_t* pairs, size_t count);
    // Records in the access log a write the board made itself (not through a register page).
    void LogOwnAccess(uint32_t bar, uint64_t offset, uint32_t value);
    uint32_t Peek(uint32_t bar, uint64_t offset) const;
    void Poke(uint32_t bar, uint64_t offset, uint32_t value);

    // The device handle's state; guarded by the bus's lock.
    bool open = false;

    // ---- The host's view of the BARs and accesses no core claims ----
    // A device handle opens the host's view of every BAR; closing it makes every page of it
    // inaccessible (BarMapping).
    void OpenHostViews();
    void CloseHostViews();
    // Trapped accesses to register-page addresses that no core's window holds: the latest
    // UNCLAIMED_KEPT, oldest first, and how many there were since the last clear.
    static constexpr size_t UNCLAIMED_KEPT = 64;
    std::vector<Access> UnclaimedAccesses() const { return unclaimed_.Entries(); }
    uint64_t UnclaimedAccessCount() const;
    void ClearUnclaimedAccesses() { unclaimed_.Clear(); }
    // ---- end of the host's view ----

private:
    void AddCore(std::unique_ptr<Core> core);
    void Seal();
    Core* CoreAt(uint32_t bar, uint64_t offset) const;
    BarMapping& CheckedMapping(uint32_t bar, uint64_t offset) const;

    const uint32_t index_;
    AccessLog& log_;
    DmaMemory& hostMemory_;
    AccessLog unclaimed_{UNCLAIMED_KEPT};
    uint8_t* slot_;  // the board's place in the host address space (HostWindowSpace)
    FaultRecord faults_;
    StatusInputs status_;
    Ddr4 ddr4_;
    InterruptThread interruptThread_;  // this board's own, like a device's own vector
    InterruptLine interrupts_;
    BoardActivity activity_;
    std::vector<std::unique_ptr<BarMapping>> mappings_;
    std::vector<std::unique_ptr<Core>> cores_;
    std::unique_ptr<Sequencer> sequencer_;
    std::mutex accessMutex_;
    mutable std::mutex timingMutex_;
    BoardTiming timing_;
};

}  // namespace sim
