#include "board/I2C.h"

#include "OstrelExceptions.h"
#include "board/I2CRegisters.h"
#include "pcie/PCIDeviceBase.h"
#include "pcie/Poll.h"

namespace kaldo {

using namespace i2c;

namespace {

constexpr const char* NACK_MESSAGE =
    "[OSTREL] NACK after address phase - slave device not present or not responding";
constexpr uint32_t BITS_PER_BYTE = 9;  // eight data bits and the acknowledge

}  // namespace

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

// The address byte takes nine SCL periods on the bus before its acknowledge is known; look at
// NACK_DET at least nackPolls times and until that time has passed, so a device that is not there
// is noticed before the data is queued. A device that stretches the clock answers later: the
// check after the transfer catches it.
void I2C::CheckAddressAck() const {
    const auto addressByte =
        std::chrono::nanoseconds(std::chrono::seconds(1)) * BITS_PER_BYTE / busFrequency;
    const auto start = std::chrono::steady_clock::now();
    for (uint32_t i = 0; i < nackPolls || std::chrono::steady_clock::now() - start <= addressByte;
         ++i) {
        if (registers.Read(ISR) & ISR_NACK_DET) throw I2CException(NACK_MESSAGE);
    }
}

// The core ends a transfer at the first byte not acknowledged (address, data or the repeated
// START's address) and runs to its end all the same; NACK_DET tells afterwards.
void I2C::CheckTransferAck() const {
    if (registers.Read(ISR) & ISR_NACK_DET) throw I2CException(NACK_MESSAGE);
}

// Read commands: one per byte to receive, the last one with STOP. The core drops a command
// written to a full FIFO, so each goes in only when there is room for it: `room` entries are known
// to be free, and once they are used up the fill level is polled until the bus has taken more.
void I2C::QueueReads(size_t count, uint32_t room) const {
    for (size_t i = 0; i < count; ++i) {
        if (room == 0) room = WaitForRoom();
        registers.Write(TFR_CMD, i + 1 < count ? 0 : TFR_CMD_STO);
        --room;
    }
}

uint32_t I2C::WaitForRoom() const {
    uint32_t room = 0;
    PollUntil<I2CException>(
        [&] {
            room = FreeCommands();
            return room > 0;
        },
        timeout, std::chrono::nanoseconds(0), "Not enought space in write FIFO");
    return room;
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
    CheckTransferAck();
}

// The receive FIFO is drained only after the transfer ends, so a read is limited to its depth. It
// is drained before the acknowledge check, so that a failed transfer leaves no byte for the next.
void I2C::Read(uint8_t address, std::span<uint8_t> data) {
    std::lock_guard lock(mutex);
    const uint32_t room = FreeCommands();
    if (room < 1) throw I2CException("Not enought space in write FIFO");
    if (FreeReceive() < data.size()) throw I2CException("Not enought space in read FIFO");
    if (data.empty()) throw I2CException("Emtpy read data buffer");
    ClearNack();
    SendAddress(address, true);
    CheckAddressAck();
    QueueReads(data.size(), room - 1);
    WaitIdle("[OSTREL] Read timeout");
    Drain(data);
    CheckTransferAck();
}

// Write phase, then a repeated START with the read address; one STOP at the very end.
void I2C::WriteRead(uint8_t address, std::span<const uint8_t> writeData,
                    std::span<uint8_t> readData) {
    std::lock_guard lock(mutex);
    const uint32_t room = FreeCommands();
    if (room < writeData.size() + readData.size() + 2) {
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
    QueueReads(readData.size(), room - static_cast<uint32_t>(writeData.size()) - 2);
    WaitIdle("[OSTREL] Read timeout");
    Drain(readData);
    CheckTransferAck();
}

}  // namespace kaldo
