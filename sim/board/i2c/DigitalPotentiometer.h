#pragma once

#include <cstdint>
#include <mutex>

#include "sim/board/i2c/I2CSlave.h"

namespace sim {

// A 10-bit digital rheostat. A write transfer carries 16-bit frames, high byte first: command in
// bits 13..10, data in bits 9..0. Command 1 sets the wiper position (0..1023), but only while the
// control register's bit 1 allows it; command 7 writes the control register (bit 1: position
// writes allowed); command 2 asks for the position, which the next read transfer returns, high
// byte first. Other commands are ignored. At power-up the wiper is at mid-scale and position
// writes are forbidden.
class DigitalPotentiometer : public I2CSlave {
public:
    static constexpr uint16_t POSITIONS = 1024;
    static constexpr uint16_t MID_SCALE = 512;

    bool Start(bool read) override;
    bool Write(uint8_t byte) override;
    uint8_t Read() override;
    void Stop() override;

    uint16_t Position() const;
    bool WritesAllowed() const;
    uint32_t RefusedWrites() const;  // position writes while forbidden

private:
    void Frame(uint16_t frame);

    mutable std::mutex mutex_;
    uint16_t position_ = MID_SCALE;
    uint8_t control_ = 0;
    uint32_t refused_ = 0;
    uint16_t readBack_ = 0;  // what a read transfer returns
    uint8_t high_ = 0;       // first byte of a frame in progress
    bool highReceived_ = false;
    unsigned readLane_ = 0;
};

}  // namespace sim
