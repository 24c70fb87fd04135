#include "board/I2C.h"

#include "OstrelExceptions.h"
#include "board/I2CRegisters.h"
#include "pcie/PCIDeviceBase.h"
#include "pcie/Poll.h"

namespace kaldo {

using namespace i2c;

I2C::I2C(PCIDeviceBase* device, unsigned bar, uint64_t offset) : registers(device, bar, offset) {
    ConfigureCore();
}

// Disable the core, zero both FIFO thresholds and select fast mode, then program the SCL timing
// for busFrequency from the core clock and enable it again.
void I2C::ConfigureCore() const {
    registers.ClearBits(CTRL, CTRL_EN);
    registers.ClearBits(CTRL, CTRL_TFR_CMD_FIFO_THD);
    registers.ClearBits(CTRL, CTRL_RX_DATA_FIFO_THD);
    registers.SetBits(CTRL, CTRL_BUS_SPEED);
    const uint32_t half = registers.Device()->clockFrequency / busFrequency / 2;
    registers.Update(SCL_LOW, TIMING_MASK, half - sclSkew);
    registers.Update(SCL_HIGH, TIMING_MASK, half + sclSkew);
    registers.Update(SDA_HOLD, TIMING_MASK, (half - sclSkew) / 2);
    registers.SetBits(CTRL, CTRL_EN);
}

uint32_t I2C::FreeCommands() const {
    return fifoDepth - registers.Read(TFR_CMD_FIFO_LVL);
}

uint32_t I2C::FreeReceive() const {
    return fifoDepth - registers.Read(RX_DATA_FIFO_LVL);
}

void I2C::ClearNack() const {
    registers.SetBits(ISR, ISR_NACK_DET);
}

void I2C::SendAddress(uint8_t address, bool read) const {
    registers.Write(TFR_CMD, TFR_CMD_STA | ((address & 0x7Fu) << 1) | (read ? TFR_CMD_RW_D : 0));
}

// The core flags a missing address acknowledge within a few bus clocks; look at it a fixed number
// of times back to back.
void I2C::CheckAddressAck() const {
    for (uint32_t i = 0; i < nackPolls; ++i) {
        if (registers.Read(ISR) & ISR_NACK_DET) {
            throw I2CException(
                "[OSTREL] NACK after address phase - slave device not present or not responding");
        }
    }
}

// Read commands: one per byte to receive, the last one with STOP.
void I2C::QueueReads(size_t count) const {
    for (size_t i = 0; i + 1 < count; ++i) registers.Write(TFR_CMD, 0);
    registers.Write(TFR_CMD, TFR_CMD_STO);
}

void I2C::WaitIdle(const char* timeoutMessage) const {
    PollUntil<I2CException>([this] { return !(registers.Read(STATUS) & STATUS_CORE_STATUS); },
                            timeout, std::chrono::nanoseconds(0), timeoutMessage);
}

void I2C::Drain(std::span<uint8_t> data) const {
    for (uint8_t& byte : data) byte = static_cast<uint8_t>(registers.Read(RX_DATA) & 0xFF);
}

void I2C::Write(uint8_t address, std::span<const uint8_t> data) {
    std::lock_guard lock(mutex);
    if (FreeCommands() < data.size() + 1) throw I2CException("Not enought space in write FIFO");
    if (data.empty()) throw I2CException("Empty write data buffer");
    ClearNack();
    SendAddress(address, false);
    CheckAddressAck();
    for (size_t i = 0; i + 1 < data.size(); ++i) registers.Write(TFR_CMD, data[i]);
    registers.Write(TFR_CMD, data.back() | TFR_CMD_STO);
    WaitIdle("[OSTREL] Write timeout");
}

// The receive FIFO is drained only after the transfer ends, so a read is limited to its depth.
void I2C::Read(uint8_t address, std::span<uint8_t> data) {
    std::lock_guard lock(mutex);
    if (FreeCommands() < 1) throw I2CException("Not enought space in write FIFO");
    if (FreeReceive() < data.size()) throw I2CException("Not enought space in read FIFO");
    if (data.empty()) throw I2CException("Emtpy read data buffer");
    ClearNack();
    SendAddress(address, true);
    CheckAddressAck();
    QueueReads(data.size());
    WaitIdle("[OSTREL] Read timeout");
    Drain(data);
}

// Write phase, then a repeated START with the read address; one STOP at the very end.
void I2C::WriteRead(uint8_t address, std::span<const uint8_t> writeData,
                    std::span<uint8_t> readData) {
    std::lock_guard lock(mutex);
    if (FreeCommands() < writeData.size() + readData.size() + 2) {
        throw I2CException("Not enought space in write FIFO");
    }
    if (FreeReceive() < readData.size()) throw I2CException("Not enought space in read FIFO");
    if (writeData.empty()) throw I2CException("Emtpy write data buffer");
    if (readData.empty()) throw I2CException("Emtpy read data buffer");
    ClearNack();
    SendAddress(address, false);
    CheckAddressAck();
    for (uint8_t byte : writeData) registers.Write(TFR_CMD, byte);
    SendAddress(address, true);
    QueueReads(readData.size());
    WaitIdle("[OSTREL] Read timeout");
    Drain(readData);
}

}  // namespace kaldo
