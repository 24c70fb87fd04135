/*
 * Forwards the sim API to the one BusState of the process. Calls that touch boards, settings or
 * counters hold the bus mutex until they return; those for DMA memory and the access log go
 * without it. Values are copied out under the lock, so another thread may have changed the state
 * by the time the caller looks at them.
 */
#include <mutex>

#include "sim/board/Board.h"
#include "sim/board/BoardModel.h"
#include "sim/bus/BusState.h"
#include "sim/bus/SimBus.h"

namespace sim {

namespace {

// The lock moves out to the caller and is held until the caller's variable goes out of scope. The
// mutex is not recursive, so a method holding it must not call another one that locks.
std::unique_lock<std::mutex> Locked() {
    return std::unique_lock(BusState::Get().Mutex());
}

}  // namespace

Bus& Bus::Instance() {
    static Bus bus;
    // Builds the state on the first call, so the settings from outside are taken here and not at
    // some later call.
    BusState::Get();
    return bus;
}

void Bus::Configure(size_t count) {
    auto lock = Locked();
    BusState::Get().Configure(count);
}

size_t Bus::BoardCount() const {
    auto lock = Locked();
    return BusState::Get().BoardCount();
}

Board& Bus::GetBoard(size_t index) {
    auto lock = Locked();
    // The reference outlives the lock, but Configure destroys the boards, so it must not be kept
    // across that call.
    return BusState::Get().BoardAt(index);
}

void Bus::SetDriverVersion(uint32_t version) {
    auto lock = Locked();
    BusState::Get().version = version;
}

void Bus::FailNext(Call call, platform::Status status) {
    auto lock = Locked();
    BusState::Get().faults.Arm(call, status);
}

bool Bus::FaultFired(Call call) const {
    auto lock = Locked();
    return BusState::Get().faults.Fired(call);
}

void Bus::SetOpenFailureReturnsHandle(bool returnsHandle) {
    auto lock = Locked();
    BusState::Get().openFailureReturnsHandle = returnsHandle;
}

uint32_t Bus::LastContigLockSize() const {
    auto lock = Locked();
    return BusState::Get().lastContigLockSize;
}

void* Bus::LastContigLockPointer() const {
    auto lock = Locked();
    return BusState::Get().lastContigLockPointer;
}

uint32_t Bus::LastLockOptions() const {
    auto lock = Locked();
    return BusState::Get().lastLockOptions;
}

void Bus::SetFragmentation(Fragmentation mode, uint32_t seed) {
    BusState::Get().dma.SetFragmentation(mode, seed);
}

bool Bus::DriverOpen() const {
    auto lock = Locked();
    return BusState::Get().driverOpen;
}

uint32_t Bus::DebugOptions() const {
    auto lock = Locked();
    return BusState::Get().debugOptions;
}

size_t Bus::OpenDevices() const {
    auto lock = Locked();
    return BusState::Get().OpenDevices();
}

size_t Bus::LockedBuffers() const {
    return BusState::Get().dma.Count();
}

size_t Bus::LocksOverlapping(const void* address, size_t length) const {
    return BusState::Get().dma.CountOverlapping(address, length);
}

bool Bus::InterruptsEnabled(size_t board) const {
    auto lock = Locked();
    // For a bad index BoardAt throws std::out_of_range, and unwinding releases the mutex.
    return BusState::ModelOf(BusState::Get().BoardAt(board)).Interrupts().Enabled();
}

size_t Bus::CpuSyncs() const {
    auto lock = Locked();
    return BusState::Get().cpuSyncs;
}

size_t Bus::IoSyncs() const {
    auto lock = Locked();
    return BusState::Get().ioSyncs;
}

std::vector<Access> Bus::Accesses() const {
    return BusState::Get().log.Entries();
}

void Bus::ClearAccesses() {
    BusState::Get().log.Clear();
}

uint64_t Bus::LostAccesses() const {
    return BusState::Get().log.Lost();
}

void* Bus::BusToHost(uint64_t busAddress, size_t length) const {
    return BusState::Get().dma.BusToHost(busAddress, length);
}

}  // namespace sim
