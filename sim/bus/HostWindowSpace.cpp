/*
 * Hands out fixed-size slots of reserved host address space and tells what kind of slot an address
 * lies in. Allocate takes slots in order from the newest reservation and reserves another when
 * that is used up; Retire marks a slot and makes it inaccessible again. A slot goes from FREE to
 * LIVE to RETIRED and is not reused. Allocation is serialised by a mutex, while Classify works
 * from atomic loads alone.
 */
#include "sim/bus/HostWindowSpace.h"

#include <sys/mman.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <stdexcept>
#include <system_error>

namespace sim {

namespace {

constexpr uint64_t SLOTS_PER_RESERVATION = 32;  // 8 GiB of address space, no memory
constexpr uint64_t RESERVATION_SIZE = SLOTS_PER_RESERVATION * HostWindowSpace::SLOT_SIZE;
constexpr size_t MAX_RESERVATIONS = 256;  // 8192 boards in the life of a process
constexpr int RESERVED_FLAGS = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE;

// FREE must stay the zero value, because the slot table starts zero-initialised.
enum SlotState : uint8_t { FREE, LIVE, RETIRED };

std::array<std::atomic<uintptr_t>, MAX_RESERVATIONS> reservations{};
std::array<std::atomic<uint8_t>, MAX_RESERVATIONS * SLOTS_PER_RESERVATION> slots{};
std::mutex allocationMutex;
size_t reservationCount = 0;  // guarded by allocationMutex
uint64_t nextSlot = 0;        // in the last reservation; guarded by allocationMutex

// The caller holds allocationMutex. Both failures throw before any state changes.
void Reserve() {
    if (reservationCount == MAX_RESERVATIONS) {
        throw std::runtime_error("sim: no host address space left for new boards");
    }
    void* base = mmap(nullptr, RESERVATION_SIZE, PROT_NONE, RESERVED_FLAGS, -1, 0);
    if (base == MAP_FAILED) {
        throw std::system_error(errno, std::generic_category(),
                                "sim: cannot reserve host address space for boards");
    }
    // The release store pairs with the acquire load in SlotIndex, which runs without the mutex.
    reservations[reservationCount++].store(reinterpret_cast<uintptr_t>(base),
                                           std::memory_order_release);
    nextSlot = 0;
}

// The index of the slot holding `address` among all slots, or -1.
int64_t SlotIndex(uintptr_t address) {
    for (size_t r = 0; r < MAX_RESERVATIONS; ++r) {
        const uintptr_t base = reservations[r].load(std::memory_order_acquire);
        // Reservations are filled in order and never removed, so the first zero base ends the
        // search.
        if (base == 0) return -1;
        if (address >= base && address - base < RESERVATION_SIZE) {
            // An address 600 MiB into the second reservation gives 1 * 32 + 600 / 256 = 34.
            return static_cast<int64_t>(r * SLOTS_PER_RESERVATION +
                                        (address - base) / HostWindowSpace::SLOT_SIZE);
        }
    }
    return -1;
}

}  // namespace

uint8_t* HostWindowSpace::Allocate() {
    std::lock_guard lock(allocationMutex);
    if (reservationCount == 0 || nextSlot == SLOTS_PER_RESERVATION) Reserve();
    // Relaxed is enough: bases are written under the mutex held here.
    const uintptr_t base = reservations[reservationCount - 1].load(std::memory_order_relaxed);
    const uintptr_t slot = base + nextSlot * SLOT_SIZE;
    slots[(reservationCount - 1) * SLOTS_PER_RESERVATION + nextSlot].store(
        LIVE, std::memory_order_release);
    ++nextSlot;
    return reinterpret_cast<uint8_t*>(slot);
}

// Expects the slot's first byte as Allocate returned it, since a whole SLOT_SIZE is remapped from
// there. An address outside the reservations is ignored.
void HostWindowSpace::Retire(uint8_t* slot) {
    const int64_t index = SlotIndex(reinterpret_cast<uintptr_t>(slot));
    if (index < 0) return;
    // Marked before the remapping, so an access that faults on the new mapping is already
    // classified as Retired.
    slots[static_cast<size_t>(index)].store(RETIRED, std::memory_order_release);
    // Mapping fresh reserved space over the slot drops whatever was mapped there.
    mmap(slot, SLOT_SIZE, PROT_NONE, RESERVED_FLAGS | MAP_FIXED, -1, 0);
}

HostWindowSpace::Kind HostWindowSpace::Classify(uintptr_t address) {
    const int64_t index = SlotIndex(address);
    if (index < 0) return Kind::Elsewhere;
    switch (slots[static_cast<size_t>(index)].load(std::memory_order_acquire)) {
        case LIVE:
            return Kind::Live;
        case RETIRED:
            return Kind::Retired;
        default:
            return Kind::Elsewhere;  // reserved for boards to come: nothing of ours yet
    }
}

}  // namespace sim
