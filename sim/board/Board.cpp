/*
 * Forwards the public board API to the BoardModel it owns and keeps no other state. Calls about a
 * single core find it by type and window address, interrupt calls go to the model's interrupt
 * line, and the page queries go to the mapping of the BAR. Arguments with a limited range, such as
 * slot ID, watchdog state and interrupt source, are checked here before the model is touched.
 */
#include "sim/board/Board.h"

#include <mutex>
#include <stdexcept>
#include <string>

#include "module/BoardMap.h"
#include "module/PowerdownWatchdogRegisters.h"
#include "sim/board/BoardModel.h"
#include "sim/board/cores/PowerdownWatchdog.h"
#include "sim/board/cores/SystemId.h"
#include "sim/board/cores/TemperatureSensor.h"
#include "sim/bus/BusState.h"

namespace sim {

namespace map = kaldo::board;

Board::Board(std::unique_ptr<BoardModel> model) : model_(std::move(model)) {}

// Defined here because the header only declares BoardModel, and unique_ptr needs the complete type
// to delete it.
Board::~Board() = default;

uint32_t Board::Index() const {
    return model_->Index();
}

bool Board::IsOpen() const {
    // The open flag is read under the bus lock. The answer can be out of date as soon as the lock
    // is released.
    std::lock_guard lock(BusState::Get().Mutex());
    return model_->open;
}

void Board::SetSlotId(uint32_t id) {
    // The mask is also the largest ID: 7 passes, 8 throws.
    if (id > map::STATUS_SLOT_ID_MASK) throw std::out_of_range("sim: slot ID must be 0..7");
    model_->Status().SetSlotId(id);
}

uint32_t Board::SlotId() const {
    return model_->Status().SlotId();
}

void Board::SetCorePllLocked(bool locked) {
    model_->Status().SetCorePllLocked(locked);
}

void Board::SetTiming(const BoardTiming& timing) {
    model_->SetTiming(timing);
}

BoardTiming Board::Timing() const {
    return model_->Timing();
}

void Board::SetSystemId(uint32_t id) {
    // The sim:: prefix is needed because inside Board the plain name SystemId means the member
    // function, not the core type.
    model_->Find<sim::SystemId>(map::BAR, map::SYSTEM_ID).SetId(id);
}

uint32_t Board::SystemId() const {
    return model_->Find<sim::SystemId>(map::BAR, map::SYSTEM_ID).Id();
}

void Board::SetTemperatureRaw(uint32_t raw) {
    model_->Find<TemperatureSensor>(map::BAR, map::TEMPERATURE_SENSOR).SetRaw(raw);
}

uint32_t Board::WatchdogState() const {
    return model_->Find<PowerdownWatchdog>(map::BAR, map::POWERDOWN_WATCHDOG).State();
}

void Board::SetWatchdogState(uint32_t state) {
    // Rejects bits outside the mask but does not require one of the named states: 3 passes, 8
    // throws.
    if ((state & ~kaldo::watchdog::STATE_MASK) != 0) {
        throw std::out_of_range("sim: the watchdog state has bits 2..0");
    }
    model_->Find<PowerdownWatchdog>(map::BAR, map::POWERDOWN_WATCHDOG).SetState(state);
}

uint32_t Board::WatchdogPeriod() const {
    return model_->Find<PowerdownWatchdog>(map::BAR, map::POWERDOWN_WATCHDOG).Period();
}

void Board::RaiseInterrupt(uint32_t source) {
    // SOURCES is a count, so the highest valid source is one less, which is also what the message
    // prints.
    if (source >= InterruptLine::SOURCES) {
        throw std::out_of_range("sim: the board has interrupt sources 0 to " +
                                std::to_string(InterruptLine::SOURCES - 1));
    }
    model_->Interrupts().Raise(source);
}

bool Board::WaitForInterrupts(std::chrono::milliseconds limit) {
    return model_->Interrupts().WaitIdle(limit);
}

uint64_t Board::InterruptsDelivered() const {
    return model_->Interrupts().Delivered();
}

uint64_t Board::InterruptsAcknowledged() const {
    return model_->Interrupts().Acknowledged();
}

uint64_t Board::InterruptsDropped() const {
    return model_->Interrupts().Dropped();
}

uint64_t Board::InterruptsPending() const {
    return model_->Interrupts().Pending();
}

uint64_t Board::InterruptsUnacknowledged() const {
    return model_->Interrupts().Unacknowledged();
}

uint32_t Board::Peek(uint32_t bar, uint64_t offset) const {
    return model_->Peek(bar, offset);
}

void Board::Poke(uint32_t bar, uint64_t offset, uint32_t value) {
    model_->Poke(bar, offset, value);
}

uint8_t* Board::Memory(uint32_t bar, uint64_t offset) {
    BarMapping* mapping = model_->Mapping(bar);
    // The checks run in this order so that the mapping is used only if the BAR exists, and is
    // asked about the page only for an offset inside it.
    if (mapping == nullptr || offset >= mapping->Size() || mapping->IsRegisterPage(offset)) {
        return nullptr;
    }
    // Points straight into the mapping and carries no length. The caller must stop before the end
    // of the BAR or the next register page.
    return mapping->Base() + offset;
}

bool Board::IsRegisterPage(uint32_t bar, uint64_t offset) const {
    const BarMapping* mapping = model_->Mapping(bar);
    // Also false for a BAR the board lacks, so false alone does not prove that the offset is
    // memory.
    return mapping != nullptr && mapping->IsRegisterPage(offset);
}

uint64_t Board::BarSize(uint32_t bar) const {
    const BarMapping* mapping = model_->Mapping(bar);
    return mapping != nullptr ? mapping->Size() : 0;
}

// Returned by value, so the caller's list stays as it was while the host makes further accesses.
std::vector<Access> Board::UnclaimedAccesses() const {
    return model_->UnclaimedAccesses();
}

uint64_t Board::UnclaimedAccessCount() const {
    return model_->UnclaimedAccessCount();
}

void Board::ClearUnclaimedAccesses() {
    model_->ClearUnclaimedAccesses();
}

}  // namespace sim
