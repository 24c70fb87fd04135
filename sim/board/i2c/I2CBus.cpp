/*
 * Routes a master's transfer to one slot of a 128-entry table and logs what the addressed device
 * sees. Start picks the slot, and Write, Read and Stop then act on it through addressed_ until a
 * STOP or another START. A slot's device and event log are set and removed together, so an
 * addressed slot has both. One mutex guards the table and the transfer state and stays held during
 * calls into a device, so a device must not call back into its bus.
 */
#include "sim/board/i2c/I2CBus.h"

#include <stdexcept>
#include <utility>

#include "sim/board/FaultRecord.h"

namespace sim {

namespace {

constexpr uint8_t FLOATING = 0xFF;  // SDA pulled high: what a read gets with no device driving
constexpr uint32_t KIND_SHIFT = 8;  // a recorded event: kind above the byte
constexpr uint32_t BYTE_MASK = 0xFF;

}  // namespace

I2CBus::I2CBus(FaultRecord& faults, BoardFault nacksFault)
    : faults_(faults), nacksFault_(nacksFault) {}

uint8_t I2CBus::Checked(uint8_t address) {
    if (address >= ADDRESSES) throw std::out_of_range("sim: I2C addresses are 0..127");
    return address;
}

void I2CBus::Attach(uint8_t address, std::shared_ptr<I2CSlave> device) {
    Slot& slot = slots_[Checked(address)];
    // The log is allocated before the lock is taken, which keeps the time under the lock short.
    auto events = device ? std::make_unique<WordLog>(LOG_CAPACITY) : nullptr;
    // Declared before the lock so that it is destroyed after the unlock: if this was the last
    // reference, the old device's destructor runs without the bus mutex held.
    std::shared_ptr<I2CSlave> replaced;
    std::lock_guard lock(mutex_);
    // A transfer in progress with this slot ends here. Otherwise, after a detach, the next byte
    // would go through a null device and log.
    if (addressed_ == &slot) addressed_ = nullptr;
    replaced = std::exchange(slot.device, std::move(device));
    slot.events = std::move(events);
}

std::shared_ptr<I2CSlave> I2CBus::Device(uint8_t address) const {
    const Slot& slot = slots_[Checked(address)];
    std::lock_guard lock(mutex_);
    return slot.device;
}

std::vector<I2cEvent> I2CBus::Events(uint8_t address) const {
    const Slot& slot = slots_[Checked(address)];
    // Only the copy of the raw words needs the lock; they are decoded after it is released.
    std::vector<uint32_t> words;
    {
        std::lock_guard lock(mutex_);
        if (slot.events) words = slot.events->Words();
    }
    std::vector<I2cEvent> events;
    events.reserve(words.size());
    for (uint32_t word : words) {
        // Undoes the packing in Record: 0x2A5 is kind 2, Write, with byte 0xA5.
        events.push_back({static_cast<I2cEvent::Kind>(word >> KIND_SHIFT),
                          static_cast<uint8_t>(word & BYTE_MASK)});
    }
    return events;
}

void I2CBus::ClearEvents() {
    std::lock_guard lock(mutex_);
    for (Slot& slot : slots_) {
        if (slot.events) slot.events->Clear();
    }
}

void I2CBus::SetAddressNacks(uint8_t address, bool nacks) {
    Slot& slot = slots_[Checked(address)];
    std::lock_guard lock(mutex_);
    slot.nacks = nacks;
}

void I2CBus::SetStretch(uint8_t address, std::chrono::nanoseconds perByte) {
    Slot& slot = slots_[Checked(address)];
    std::lock_guard lock(mutex_);
    slot.stretch = perByte;
}

std::chrono::nanoseconds I2CBus::Stretch(uint8_t address) {
    std::lock_guard lock(mutex_);
    // The master's calls wrap the address into the table instead of throwing as the set-up calls
    // do: 0x91 selects slot 0x11.
    const Slot& slot = slots_[address % ADDRESSES];
    if (!slot.device || slot.stretch.count() == 0) return std::chrono::nanoseconds(0);
    faults_.Fire(BoardFault::I2cClockStretch);
    return slot.stretch;
}

void I2CBus::Record(I2cEvent::Kind kind, uint8_t byte) {
    // Needs the mutex held and addressed_ set.
    addressed_->events->Append(static_cast<uint32_t>(kind) << KIND_SHIFT | byte);
}

// A repeated START leaves the device addressed before; only the one now addressed takes part.
bool I2CBus::Start(uint8_t address, bool read) {
    std::lock_guard lock(mutex_);
    // Cleared first, so after a START that nobody acknowledges, writes are refused and reads
    // float.
    addressed_ = nullptr;
    Slot& slot = slots_[address % ADDRESSES];
    if (!slot.device) return false;
    if (slot.nacks) {
        faults_.Fire(nacksFault_);
        return false;
    }
    addressed_ = &slot;
    // Logged before the device is asked, so a START that the device itself refuses still appears
    // in its events.
    Record(read ? I2cEvent::Kind::StartRead : I2cEvent::Kind::StartWrite);
    if (slot.device->Start(read)) return true;
    addressed_ = nullptr;
    return false;
}

bool I2CBus::Write(uint8_t byte) {
    std::lock_guard lock(mutex_);
    if (addressed_ == nullptr) return false;
    Record(I2cEvent::Kind::Write, byte);
    return addressed_->device->Write(byte);
}

uint8_t I2CBus::Read() {
    std::lock_guard lock(mutex_);
    if (addressed_ == nullptr) return FLOATING;
    // Unlike a write, a read can be logged only after the device has supplied the byte.
    const uint8_t byte = addressed_->device->Read();
    Record(I2cEvent::Kind::Read, byte);
    return byte;
}

void I2CBus::Stop() {
    std::lock_guard lock(mutex_);
    if (addressed_ == nullptr) return;
    Record(I2cEvent::Kind::Stop);
    addressed_->device->Stop();
    addressed_ = nullptr;
}

}  // namespace sim
