#pragma once

#include <cstdint>
#include <mutex>

#include "sim/board/i2c/AvalonBus.h"
#include "sim/board/i2c/I2CSlave.h"

namespace sim {

// An I2C slave that masters an FPGA's Avalon-MM bus: each write transfer carries an Avalon
// address of `addressBytes` bytes (1 or 4, most significant first), then data words of four bytes,
// least significant first; each complete word is written at the address, which then moves on by
// four. A read transfer (after a write of the address and a repeated START, or on its own) reads
// the word at the address when its first byte is asked for and returns it least significant byte
// first, moving on by four after each word. With 1-byte addresses the address wraps within 0..255.
// Bytes of a word left incomplete at a STOP or START are dropped. The bridge acknowledges every
// byte.
class AvalonI2CBridge {
public:
    AvalonI2CBridge(AvalonBus& avalon, unsigned addressBytes);

    unsigned AddressBytes() const { return addressBytes_; }

    bool Start(bool read);
    bool Write(uint8_t byte);
    uint8_t Read();
    void Stop();

private:
    void NextWord();

    AvalonBus& avalon_;
    const unsigned addressBytes_;
    std::mutex mutex_;
    uint32_t address_ = 0;
    unsigned addressReceived_ = 0;  // address bytes of this write transfer so far
    uint32_t word_ = 0;             // data word being written, or the word being read
    unsigned lane_ = 0;             // byte of the word that moves next
};

}  // namespace sim
