#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "sim/board/BoardFault.h"
#include "sim/board/WordLog.h"
#include "sim/board/i2c/I2CEvent.h"
#include "sim/board/i2c/I2CSlave.h"

namespace sim {

class FaultRecord;

// The two wires between an I2C master core and its devices. A START routes the transfer to the
// device at the 7-bit address it carries; an address that no device answers is not acknowledged.
// Every device's view of the bus is recorded (the latest 2^16 events each). An address can be made
// to refuse its acknowledge, as a hung device would, and a device can stretch the clock: it holds
// SCL low for a while in each byte of its transfers, its address byte included, so each takes
// that much longer.
class I2CBus {
public:
    static constexpr uint32_t ADDRESSES = 128;
    static constexpr size_t LOG_CAPACITY = size_t{1} << 16;

    // `nacksFault` is what a refused acknowledge records.
    explicit I2CBus(FaultRecord& faults, BoardFault nacksFault = BoardFault::I2cAddressNacks);

    // Set-up, from tests and tools. Addresses are 0..127, std::out_of_range otherwise. Attaching
    // replaces the device at that address and starts its record afresh; nullptr detaches.
    void Attach(uint8_t address, std::shared_ptr<I2CSlave> device);
    std::shared_ptr<I2CSlave> Device(uint8_t address) const;
    std::vector<I2cEvent> Events(uint8_t address) const;
    void ClearEvents();
    void SetAddressNacks(uint8_t address, bool nacks);
    void SetStretch(uint8_t address, std::chrono::nanoseconds perByte);
    FaultRecord& Faults() const { return faults_; }

    // The master's side of a transfer: a START (or repeated START) with an address and direction,
    // true when acknowledged; a byte written, true when acknowledged; a byte read (the bus floats
    // high, 0xFF, when no device drives it); the STOP.
    bool Start(uint8_t address, bool read);
    bool Write(uint8_t byte);
    uint8_t Read();
    void Stop();
    // How much longer the device at `address` makes each byte of its transfer (0 when no device
    // answers there).
    std::chrono::nanoseconds Stretch(uint8_t address);

private:
    struct Slot {
        std::shared_ptr<I2CSlave> device;
        std::unique_ptr<WordLog> events;
        bool nacks = false;
        std::chrono::nanoseconds stretch{0};
    };

    static uint8_t Checked(uint8_t address);
    void Record(I2cEvent::Kind kind, uint8_t byte = 0);

    FaultRecord& faults_;
    const BoardFault nacksFault_;
    mutable std::mutex mutex_;
    std::array<Slot, ADDRESSES> slots_;
    Slot* addressed_ = nullptr;  // the device of the transfer in progress
};

}  // namespace sim
