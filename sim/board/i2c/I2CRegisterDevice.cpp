/*
 * Moves bytes between the bus and an array of registers, using a register pointer and a byte lane
 * within the register. Start resets the lane and decides whether the next written byte is the
 * pointer; Write and Read then share NextByte to advance. Register and SetRegister reach the same
 * array from outside the bus.
 */
#include "sim/board/i2c/I2CRegisterDevice.h"

#include <stdexcept>

namespace sim {

namespace {

constexpr uint32_t BYTE_BITS = 8;
constexpr uint32_t BYTE_MASK = 0xFF;

}  // namespace

I2CRegisterDevice::I2CRegisterDevice(uint32_t width) : width_(width) {
    if (width < 1 || width > MAX_WIDTH) {
        throw std::invalid_argument("sim: an I2C register device has registers of 1 to 4 bytes");
    }
}

uint32_t I2CRegisterDevice::Mask() const {
    // Width 2 gives 0xFFFF. Width 4 is handled apart because shifting a 32-bit value by 32 is
    // undefined.
    return width_ == MAX_WIDTH ? 0xFFFFFFFFu : (1u << (BYTE_BITS * width_)) - 1;
}

bool I2CRegisterDevice::Start(bool read) {
    std::lock_guard lock(mutex_);
    lane_ = 0;
    pointerExpected_ = !read;
    return true;
}

bool I2CRegisterDevice::Write(uint8_t byte) {
    std::lock_guard lock(mutex_);
    if (pointerExpected_) {
        pointer_ = byte;
        pointerExpected_ = false;
        return true;
    }
    const uint32_t shift = BYTE_BITS * lane_;
    // Replaces one byte and keeps the others: 0xAB in lane 1 turns 0x1234 into 0xAB34.
    registers_[pointer_] = (registers_[pointer_] & ~(BYTE_MASK << shift)) | uint32_t{byte} << shift;
    NextByte();
    return true;
}

uint8_t I2CRegisterDevice::Read() {
    std::lock_guard lock(mutex_);
    const auto byte = static_cast<uint8_t>(registers_[pointer_] >> (BYTE_BITS * lane_));
    NextByte();
    return byte;
}

void I2CRegisterDevice::Stop() {
    std::lock_guard lock(mutex_);
    lane_ = 0;
}

// The pointer moves on after the register's last byte; uint8_t wraps it from 255 to 0.
void I2CRegisterDevice::NextByte() {
    // Called with the mutex held.
    if (++lane_ < width_) return;
    lane_ = 0;
    ++pointer_;
}

uint32_t I2CRegisterDevice::Register(uint8_t reg) const {
    std::lock_guard lock(mutex_);
    return registers_[reg];
}

void I2CRegisterDevice::SetRegister(uint8_t reg, uint32_t value) {
    std::lock_guard lock(mutex_);
    registers_[reg] = value & Mask();
}

}  // namespace sim
