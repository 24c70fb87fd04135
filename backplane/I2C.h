#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "II2CMaster.h"
#include "backplane/AvalonRegisters.h"
#include "backplane/I2CRegisters.h"
#include "backplane/IAvalonMaster.h"

namespace backplane {

// The backplane's own Avalon I2C host core, reached register by register over the backplane's
// Avalon master, so each register access is a whole transaction on the host's bus. Registers are
// kept in shadows: reads refresh a shadow, writes send it. The FIFOs are only four entries deep;
// the receive FIFO is drained after the transfer ends, which limits a read to four bytes. `Board`
// supplies the library's exception type, messages and locking.
template <typename T, typename Board>
class I2C final : public II2CMaster {
  public:
    static constexpr uint32_t FIFO_DEPTH = 4;
    static constexpr auto TIMEOUT = std::chrono::milliseconds(250);
    static constexpr auto POLL_SLEEP = std::chrono::milliseconds(1);
    static constexpr uint32_t BUS_FREQUENCY_HZ = 100'000;
    static constexpr uint32_t SCL_SKEW = 30;  // cycles added to SCL high, taken from SCL low
    static constexpr unsigned NACK_POLLS = 10;

    explicit I2C(IAvalonMaster<T, uint32_t>* avalon) : registers(avalon, 0) {
        using namespace i2c;
        Shadow(CTRL) &= ~CTRL_EN;
        Send(CTRL);
        Shadow(CTRL) &= ~(CTRL_TFR_CMD_FIFO_THD | CTRL_RX_DATA_FIFO_THD);
        Shadow(CTRL) |= CTRL_BUS_SPEED;
        Send(CTRL);
        const uint32_t half = avalon->GetClockFrequency() / BUS_FREQUENCY_HZ / 2;
        SetTiming(SCL_LOW, half - SCL_SKEW);
        SetTiming(SCL_HIGH, half + SCL_SKEW);
        SetTiming(SDA_HOLD, (half - SCL_SKEW) / 2);
        Shadow(CTRL) |= CTRL_EN;
        Send(CTRL);
    }

    void Write(uint8_t address, const uint8_t* data, size_t size) override {
        if (size >= Room(i2c::TFR_CMD_FIFO_LVL)) throw Error(Board::WRITE_NO_COMMAND_ROOM);
        if (size == 0) throw Error(Board::WRITE_EMPTY);
        StartWrite(address, Board::WRITE_NACK);
        for (size_t i = 0; i + 1 < size; ++i) Command(data[i]);
        Command(data[size - 1] | i2c::TFR_CMD_STO);
        WaitIdle(Board::WRITE_TIMEOUT);
    }

    void Read(uint8_t address, uint8_t* data, size_t size) override {
        std::unique_lock<std::mutex> lock(mutex, std::defer_lock);
        if constexpr (Board::LOCK_READ) lock.lock();
        if (Room(i2c::TFR_CMD_FIFO_LVL) < 1) throw Error(Board::READ_NO_COMMAND_ROOM);
        if (Room(i2c::RX_DATA_FIFO_LVL) < size) throw Error(Board::READ_NO_RX_ROOM);
        if (size == 0) throw Error(Board::READ_EMPTY);
        ClearNack();
        Command(AddressCommand(address, i2c::TFR_CMD_RW_D));
        PollNack(Board::READ_NACK);
        QueueReads(size);
        WaitIdle(Board::READ_TIMEOUT);
        Drain(data, size);
    }

    void WriteRead(uint8_t address, const uint8_t* writeData, size_t writeSize, uint8_t* readData,
                   size_t readSize) override {
        if constexpr (!Board::HAS_WRITE_READ) throw std::runtime_error("NYI");
        if (writeSize >= Room(i2c::TFR_CMD_FIFO_LVL)) throw Error(Board::READ_NO_COMMAND_ROOM);
        if (Room(i2c::RX_DATA_FIFO_LVL) < readSize) throw Error(Board::READ_NO_RX_ROOM);
        if (writeSize == 0) throw Error(Board::WRITE_EMPTY);
        if (readSize == 0) throw Error(Board::READ_EMPTY);
        StartWrite(address, Board::WRITE_NACK);
        for (size_t i = 0; i < writeSize; ++i) Command(writeData[i]);
        // Repeated START turning the bus round; NACK_DET is not polled again.
        Command(AddressCommand(address, i2c::TFR_CMD_RW_D));
        QueueReads(readSize);
        WaitIdle(Board::READ_TIMEOUT);
        Drain(readData, readSize);
    }

  private:
    using Exception = typename Board::I2CException;

    static Exception Error(const char* message) { return Exception(message); }

    static uint32_t AddressCommand(uint8_t address, uint32_t direction) {
        return i2c::TFR_CMD_STA | ((address & i2c::TFR_CMD_ADDRESS_MASK) << 1) | direction;
    }

    uint32_t& Shadow(uint32_t offset) { return registers.Shadow(i2c::Index(offset)); }
    void Send(uint32_t offset) { registers.Write(i2c::Index(offset)); }
    uint32_t Fetch(uint32_t offset) { return registers.Read(i2c::Index(offset)); }

    void SetTiming(uint32_t offset, uint32_t cycles) {
        Shadow(offset) = (Shadow(offset) & ~i2c::TIMING_MASK) | (cycles & i2c::TIMING_MASK);
        Send(offset);
    }

    // Free entries of a FIFO, from its level register; a level beyond the depth leaves no room.
    uint32_t Room(uint32_t levelRegister) {
        const uint32_t level = Fetch(levelRegister);
        return level >= FIFO_DEPTH ? 0 : FIFO_DEPTH - level;
    }

    void Command(uint32_t command) {
        Shadow(i2c::TFR_CMD) = (Shadow(i2c::TFR_CMD) & ~i2c::TFR_CMD_MASK) | command;
        Send(i2c::TFR_CMD);
    }

    // Writes 1 to NACK_DET on top of the ISR value last read, clearing a stale NACK.
    void ClearNack() {
        Shadow(i2c::ISR) |= i2c::ISR_NACK_DET;
        Send(i2c::ISR);
    }

    void PollNack(const char* message) {
        for (unsigned i = 0; i < NACK_POLLS; ++i) {
            if (Fetch(i2c::ISR) & i2c::ISR_NACK_DET) throw Error(message);
        }
    }

    void StartWrite(uint8_t address, const char* nackMessage) {
        ClearNack();
        Command(AddressCommand(address, 0));
        PollNack(nackMessage);
    }

    // One command per byte to read; the last one ends the transfer with a STOP.
    void QueueReads(size_t size) {
        for (size_t i = 0; i + 1 < size; ++i) Command(0);
        Command(i2c::TFR_CMD_STO);
    }

    // The backplane bus is slower than the host's, so the wait sleeps between STATUS reads to
    // leave the host bus free.
    void WaitIdle(const char* timeoutMessage) {
        const auto start = std::chrono::steady_clock::now();
        while (Fetch(i2c::STATUS) & i2c::STATUS_CORE_STATUS) {
            if (std::chrono::steady_clock::now() - start > TIMEOUT) throw Error(timeoutMessage);
            std::this_thread::sleep_for(POLL_SLEEP);
        }
    }

    void Drain(uint8_t* data, size_t size) {
        for (size_t i = 0; i < size; ++i) {
            data[i] = static_cast<uint8_t>(Fetch(i2c::RX_DATA) & i2c::RX_DATA_MASK);
        }
    }

    std::mutex mutex;
    AvalonRegisters<T, i2c::REGISTER_COUNT> registers;
};

}  // namespace backplane
