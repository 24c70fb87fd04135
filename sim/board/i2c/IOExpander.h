#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <vector>

#include "sim/board/i2c/I2CSlave.h"

namespace sim {

// An 8-bit I/O expander wired as outputs. The first byte of a write transfer selects a register;
// a second byte writes it. A read transfer returns the selected register. Register 0x00 reads the
// pins (the output levels), 0x01 is the output port, 0 at power-up (on the HV supply board this
// keeps the high voltage off); the others read 0 and ignore writes. Every change of the output
// port is kept with its time (the latest 64).
class IOExpander : public I2CSlave {
public:
    using Clock = std::chrono::steady_clock;
    struct Change {
        uint8_t outputs;
        Clock::time_point time;
    };
    static constexpr size_t CHANGES = 64;

    bool Start(bool read) override;
    bool Write(uint8_t byte) override;
    uint8_t Read() override;
    void Stop() override;

    uint8_t Outputs() const;
    std::vector<Change> Changes() const;  // oldest first

private:
    mutable std::mutex mutex_;
    uint8_t pointer_ = 0;
    bool pointerExpected_ = false;
    uint8_t outputs_ = 0;
    std::array<Change, CHANGES> changes_{};
    uint64_t changed_ = 0;
};

}  // namespace sim
