#pragma once

#include <cstdint>

#include "II2CMaster.h"

namespace Voltrim {

// The 10-bit digital potentiometer that sets a rail, one behind each multiplexer channel, all at
// the same address. Commands are two bytes: command and data bits in the first byte, the rest of
// the data in the second. Its wiper (RDAC) only takes a new position while its control register
// allows it.
class Potentiometer {
  public:
    static constexpr uint8_t ADDRESS = 0x2F;
    static constexpr uint8_t CMD_WRITE_CONTROL = 0x1C;         // write the control register
    static constexpr uint8_t CONTROL_RDAC_WRITE_ALLOW = 0x02;  //   wiper takes new positions
    static constexpr uint8_t CONTROL_RDAC_WRITE_FORBID = 0x00;
    static constexpr uint8_t CMD_WRITE_RDAC = 0x04;  // set wiper; bits 1..0 = position 9..8
    static constexpr uint8_t RDAC_HIGH_MASK = 0x03;
    static constexpr uint8_t CMD_READ_RDAC = 0x08;  // next two-byte read returns the wiper position
    static constexpr uint16_t POSITION_MAX = 1023;

    explicit Potentiometer(II2CMaster* master) : master(master) {}

    // Allows the wiper write, sets position p, forbids wiper writes again.
    void WritePosition(uint16_t p) {
        Send(CMD_WRITE_CONTROL, CONTROL_RDAC_WRITE_ALLOW);
        Send(CMD_WRITE_RDAC | ((p >> 8) & RDAC_HIGH_MASK), p & 0xFF);
        Send(CMD_WRITE_CONTROL, CONTROL_RDAC_WRITE_FORBID);
    }

    // The wiper position as the part reports it, high byte first (16 bits, unchecked).
    uint16_t ReadPosition() {
        Send(CMD_READ_RDAC, 0x00);
        uint8_t reply[2] = {};
        master->Read(ADDRESS, reply, sizeof reply);
        return static_cast<uint16_t>(reply[0] << 8 | reply[1]);
    }

  private:
    void Send(unsigned first, unsigned second) {
        const uint8_t bytes[2] = {static_cast<uint8_t>(first), static_cast<uint8_t>(second)};
        master->Write(ADDRESS, bytes, sizeof bytes);
    }

    II2CMaster* master;
};

}  // namespace Voltrim
