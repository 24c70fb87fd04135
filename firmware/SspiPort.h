#pragma once

#include <cstdint>
#include <span>

namespace kaldo::sspi {

// What the slave SPI programming engine needs from the wire to an FPGA's configuration port.
// Byte spans are whole bytes; SPI bits go out most significant bit first.
class SspiPort {
public:
    virtual ~SspiPort() = default;

    // Chip select forced active until EndTransaction, so that several transfers form one command.
    virtual void StartTransaction() = 0;
    virtual void EndTransaction() = 0;
    virtual void Transmit(std::span<const uint8_t> bytes) = 0;
    // Shifts out 0xFF bytes and keeps what the FPGA shifts back.
    virtual void Receive(std::span<uint8_t> bytes) = 0;
    // Eight clocks with the FPGA not selected.
    virtual void Clock() = 0;
    virtual void Sleep(uint64_t milliseconds) = 0;
};

}  // namespace kaldo::sspi
