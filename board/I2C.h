#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <span>

#include "pcie/RegisterBlock.h"

namespace kaldo {

// Driver of the board's Avalon I2C host core: a command FIFO of one word per bus byte, a receive
// FIFO, and a busy flag. Transactions are polled and serialised by the component's mutex, so any
// thread may call.
class I2C {
public:
    I2C(PCIDeviceBase* device, unsigned bar, uint64_t offset);

    void Write(uint8_t address, std::span<const uint8_t> data);
    void Read(uint8_t address, std::span<uint8_t> data);
    void WriteRead(uint8_t address, std::span<const uint8_t> writeData,
                   std::span<uint8_t> readData);

private:
    void ConfigureCore() const;
    uint32_t FreeCommands() const;
    uint32_t FreeReceive() const;
    void ClearNack() const;
    void SendAddress(uint8_t address, bool read) const;
    void CheckAddressAck() const;
    void CheckTransferAck() const;
    void QueueReads(size_t count, uint32_t room) const;
    uint32_t WaitForRoom() const;
    void WaitIdle(const char* timeoutMessage) const;
    void Drain(std::span<uint8_t> data) const;

    RegisterBlock registers;
    const uint32_t fifoDepth = 256;
    const std::chrono::milliseconds timeout{100};
    const uint32_t busFrequency = 400000;
    const uint32_t sclSkew = 30;
    const uint32_t nackPolls = 10;
    std::mutex mutex;
};

}  // namespace kaldo
