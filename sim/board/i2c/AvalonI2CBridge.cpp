/*
 * Turns I2C bytes into 32-bit Avalon accesses. A write transfer fills the address first and then
 * the data word, and each fourth data byte triggers one bus write; a read fetches a whole word at
 * lane 0 and hands out its bytes from there. The address survives a STOP and a read START, so a
 * read can follow a transfer that wrote only the address.
 */
#include "sim/board/i2c/AvalonI2CBridge.h"

#include <stdexcept>

namespace sim {

namespace {

constexpr unsigned BYTE_BITS = 8;
constexpr uint32_t BYTE_MASK = 0xFF;

}  // namespace

AvalonI2CBridge::AvalonI2CBridge(AvalonBus& avalon, unsigned addressBytes)
    : avalon_(avalon), addressBytes_(addressBytes) {
    if (addressBytes != 1 && addressBytes != AvalonBus::WORD_BYTES) {
        throw std::invalid_argument("sim: an Avalon I2C bridge takes 1- or 4-byte addresses");
    }
}

bool AvalonI2CBridge::Start(bool read) {
    std::lock_guard lock(mutex_);
    if (!read) addressReceived_ = 0;
    word_ = 0;
    lane_ = 0;
    return true;
}

bool AvalonI2CBridge::Write(uint8_t byte) {
    std::lock_guard lock(mutex_);
    if (addressReceived_ < addressBytes_) {
        address_ = addressReceived_ == 0 ? byte : address_ << BYTE_BITS | byte;
        ++addressReceived_;
        return true;
    }
    // Data bytes 0x78, 0x56, 0x34, 0x12 build 0x12345678.
    word_ |= uint32_t{byte} << (BYTE_BITS * lane_);
    if (++lane_ == AvalonBus::WORD_BYTES) {
        avalon_.Write(address_, word_);
        NextWord();
    }
    return true;
}

uint8_t AvalonI2CBridge::Read() {
    std::lock_guard lock(mutex_);
    if (lane_ == 0) word_ = avalon_.Read(address_);
    const auto byte = static_cast<uint8_t>(word_ >> (BYTE_BITS * lane_) & BYTE_MASK);
    if (++lane_ == AvalonBus::WORD_BYTES) NextWord();
    return byte;
}

void AvalonI2CBridge::Stop() {
    std::lock_guard lock(mutex_);
    word_ = 0;
    lane_ = 0;
}

void AvalonI2CBridge::NextWord() {
    address_ += AvalonBus::WORD_BYTES;
    // After 0xFC the sum is 0x100, which wraps to 0.
    if (addressBytes_ == 1) address_ &= BYTE_MASK;
    word_ = 0;
    lane_ = 0;
}

}  // namespace sim
