#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>

#include "sim/board/i2c/I2CSlave.h"

namespace sim {

// A 4-channel I2C multiplexer. Its one-byte control register (written and read at its own
// address) connects downstream channel n while bit n is set; bits 7..4 are not used and read 0.
// Devices behind the channels answer on the upstream bus through Port(address): a transfer to that
// address reaches the device at that address on every connected channel, as the wires join them.
// It is acknowledged if any of them acknowledges, and a byte read is the AND of what they drive
// (open drain); with no channel connected nobody answers. Control is 0 (all off) at power-up.
class I2CMux : public I2CSlave, public std::enable_shared_from_this<I2CMux> {
public:
    static constexpr uint32_t CHANNELS = 4;

    I2CMux();

    bool Start(bool read) override;
    bool Write(uint8_t byte) override;
    uint8_t Read() override;
    void Stop() override;

    uint8_t Control() const;
    // Set-up: the device at `address` (0..127) behind `channel` (0..3).
    void Attach(uint32_t channel, uint8_t address, std::shared_ptr<I2CSlave> device);
    std::shared_ptr<I2CSlave> Device(uint32_t channel, uint8_t address) const;
    // What the upstream bus sees at `address`: the devices behind the connected channels. Only for
    // a multiplexer held by a shared_ptr.
    std::shared_ptr<I2CSlave> Port(uint8_t address);

private:
    class Downstream;
    static constexpr uint32_t ADDRESSES = 128;

    mutable std::mutex mutex_;
    uint8_t control_ = 0;
    std::array<std::array<std::shared_ptr<I2CSlave>, ADDRESSES>, CHANNELS> devices_;
};

}  // namespace sim
