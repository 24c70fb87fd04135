/*
 * Handles each SPI word in one step under the lock: logs it, then either stores its data in the
 * addressed register or answers with that register's content. The log therefore holds read-back
 * requests as well as writes.
 */
#include "sim/board/chips/AFE58JD18.h"

#include "frontend/AFE58JD18Registers.h"
#include "sim/board/FaultRecord.h"

namespace sim {

namespace {

using namespace kaldo::afe;

constexpr uint32_t ADDRESS_MASK = 0xFF;

}  // namespace

AFE58JD18::AFE58JD18(FaultRecord& faults) : faults_(faults) {}

uint32_t AFE58JD18::Exchange(uint32_t word, TimePoint /*at*/) {
    std::lock_guard lock(mutex_);
    words_.Append(word);
    const uint8_t address = static_cast<uint8_t>((word >> ADDRESS_SHIFT) & ADDRESS_MASK);
    // Register 0 is exempt so that a word can still clear the read-back bit; otherwise the chip
    // could not leave that mode.
    const bool readBack =
        address != SERIAL_CONTROL && (registers_[SERIAL_CONTROL] & READBACK_ENABLE);
    if (!readBack) {
        registers_[address] = static_cast<uint16_t>(word & DATA_MASK);
        return 0;
    }
    if (noReadBack_) {
        faults_.Fire(BoardFault::AfeNoReadBack);
        return 0;
    }
    return registers_[address];
}

uint16_t AFE58JD18::Register(uint8_t address) const {
    std::lock_guard lock(mutex_);
    return registers_[address];
}

std::vector<uint32_t> AFE58JD18::Words() const {
    std::lock_guard lock(mutex_);
    return words_.Words();
}

void AFE58JD18::ClearWords() {
    std::lock_guard lock(mutex_);
    words_.Clear();
}

void AFE58JD18::SetNoReadBack(bool noReadBack) {
    std::lock_guard lock(mutex_);
    noReadBack_ = noReadBack;
}

}  // namespace sim
