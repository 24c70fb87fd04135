/*
 * Assembles the bytes of a write transfer in pairs into 16-bit frames and runs each frame as soon
 * as its low byte arrives, without waiting for the STOP. Reads return a saved copy of the
 * position, not the live one. The public methods take the mutex, while Frame relies on Write
 * already holding it.
 */
#include "sim/board/i2c/DigitalPotentiometer.h"

namespace sim {

namespace {

constexpr unsigned COMMAND_SHIFT = 10;
constexpr uint16_t COMMAND_MASK = 0xF;
constexpr uint16_t DATA_MASK = 0x3FF;
constexpr uint16_t WRITE_POSITION = 1;
constexpr uint16_t READ_POSITION = 2;
constexpr uint16_t WRITE_CONTROL = 7;
constexpr uint8_t CONTROL_POSITION_WRITES = 1u << 1;
constexpr uint8_t CONTROL_BITS = 0x0F;
constexpr unsigned BYTE_BITS = 8;

}  // namespace

bool DigitalPotentiometer::Start(bool) {
    std::lock_guard lock(mutex_);
    highReceived_ = false;
    readLane_ = 0;
    return true;
}

bool DigitalPotentiometer::Write(uint8_t byte) {
    std::lock_guard lock(mutex_);
    if (!highReceived_) {
        high_ = byte;
        highReceived_ = true;
        return true;
    }
    highReceived_ = false;
    // The high byte goes on top: 0x1C then 0x02 gives 0x1C02, which is command 7 with data 2 and
    // so allows position writes. 0x06 then 0x00 is then command 1 with data 512.
    Frame(static_cast<uint16_t>(high_ << BYTE_BITS | byte));
    return true;
}

void DigitalPotentiometer::Frame(uint16_t frame) {
    const uint16_t data = frame & DATA_MASK;
    switch (frame >> COMMAND_SHIFT & COMMAND_MASK) {
        case WRITE_POSITION:
            if (control_ & CONTROL_POSITION_WRITES) {
                position_ = data;
            } else {
                ++refused_;
            }
            break;
        case READ_POSITION:
            // Taken here, so a later position write does not alter what a read returns until
            // command 2 is sent again.
            readBack_ = position_;
            break;
        case WRITE_CONTROL:
            control_ = data & CONTROL_BITS;
            break;
        default:
            break;
    }
}

uint8_t DigitalPotentiometer::Read() {
    std::lock_guard lock(mutex_);
    // Even counts give the high byte, odd ones the low byte; Start resets the count, so a transfer
    // begins with the high byte.
    const unsigned shift = readLane_++ % 2 == 0 ? BYTE_BITS : 0;
    return static_cast<uint8_t>(readBack_ >> shift);
}

// A frame cut short by the STOP is dropped.
void DigitalPotentiometer::Stop() {
    std::lock_guard lock(mutex_);
    highReceived_ = false;
}

uint16_t DigitalPotentiometer::Position() const {
    std::lock_guard lock(mutex_);
    return position_;
}

bool DigitalPotentiometer::WritesAllowed() const {
    std::lock_guard lock(mutex_);
    return control_ & CONTROL_POSITION_WRITES;
}

uint32_t DigitalPotentiometer::RefusedWrites() const {
    std::lock_guard lock(mutex_);
    return refused_;
}

}  // namespace sim
