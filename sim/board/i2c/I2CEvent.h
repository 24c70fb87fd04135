#pragma once

#include <cstdint>
#include <ostream>

namespace sim {

// One thing a device on the I2C bus saw while it was addressed, as the bus records it.
struct I2cEvent {
    enum class Kind : uint8_t {
        StartWrite,  // a START (or repeated START) with its address, direction write
        StartRead,   // the same, direction read
        Write,       // a byte from the master (`byte`), acknowledged or not
        Read,        // a byte the device drove (`byte`)
        Stop,        // the master's STOP
    };

    Kind kind;
    uint8_t byte = 0;

    bool operator==(const I2cEvent&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const I2cEvent& event) {
    constexpr const char* NAMES[] = {"START W", "START R", "W", "R", "STOP"};
    out << NAMES[static_cast<unsigned>(event.kind)];
    if (event.kind == I2cEvent::Kind::Write || event.kind == I2cEvent::Kind::Read) {
        out << " 0x" << std::hex << unsigned{event.byte} << std::dec;
    }
    return out;
}

}  // namespace sim
