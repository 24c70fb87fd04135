#pragma once

#include <array>
#include <cstdint>
#include <mutex>

#include "sim/board/i2c/I2CSlave.h"

namespace sim {

// A generic register device: 256 registers of `width` bytes (1 to 4), 0 at power-up, behind a
// register pointer. The first byte of a write transfer sets the pointer; the bytes after it fill
// the register it points at, low byte first, and the pointer moves on after each whole register
// (from 255 back to 0). A read transfer returns registers from the pointer on in the same order, so
// a write of the pointer followed by a repeated START for reading reads from that register. The
// pointer survives STOP and repeated START; a register begun but not finished keeps the bytes
// written so far.
class I2CRegisterDevice : public I2CSlave {
public:
    static constexpr uint32_t REGISTERS = 256;
    static constexpr uint32_t MAX_WIDTH = 4;

    explicit I2CRegisterDevice(uint32_t width);  // std::invalid_argument unless 1..4

    bool Start(bool read) override;
    bool Write(uint8_t byte) override;
    uint8_t Read() override;
    void Stop() override;

    uint32_t Width() const { return width_; }
    uint32_t Register(uint8_t reg) const;
    // Bits above the register's width are dropped.
    void SetRegister(uint8_t reg, uint32_t value);

private:
    void NextByte();
    uint32_t Mask() const;

    const uint32_t width_;
    mutable std::mutex mutex_;
    std::array<uint32_t, REGISTERS> registers_{};
    uint8_t pointer_ = 0;
    uint32_t lane_ = 0;             // byte of the current register that moves next
    bool pointerExpected_ = false;  // the next written byte is the register pointer
};

}  // namespace sim
