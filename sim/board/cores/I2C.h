#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>

#include "board/I2CRegisters.h"
#include "sim/board/BoardFault.h"
#include "sim/board/RegisterFile.h"
#include "sim/board/i2c/Fifo.h"
#include "sim/board/i2c/I2CBus.h"

namespace sim {

class FaultRecord;

// The Avalon I2C host core and the bus it masters. Each word written to TFR_CMD is one byte on the
// bus: STA puts a START (or repeated START) and an address byte before it, STO a STOP after it.
// The direction bit of the latest address decides what the bytes after it do: in a write transfer
// the command's byte goes out, in a read transfer a byte comes in and lands in the receive FIFO.
// A NACK (of the address or of a written byte) sets ISR NACK_DET; the core then sends the STOP at
// once and discards the rest of the transfer: every command up to the next STA, which starts a new
// one. Commands run only while CTRL EN is set; written while it is clear they wait.
//
// Time: the core takes a command as soon as it is queued, so what the devices see and the bytes
// read are settled at the write. The host sees the bus's pace: each byte takes 9 SCL periods of
// SCL_LOW + SCL_HIGH core clocks, plus what a device that stretches the clock adds; a command
// leaves TFR_CMD_FIFO_LVL when its byte begins, a received byte joins RX_DATA_FIFO_LVL and a
// missing acknowledge sets NACK_DET when its byte ends, and STATUS CORE_STATUS stays set until
// the last byte has ended and while a transfer holds the bus without its STOP.
//
// The same core is built into other FPGAs with another clock and shallower FIFOs: the module's
// sits in BAR 4 on the 125 MHz system clock with FIFOs of 256; the backplane FPGA's sits on its
// Avalon bus (BAR 0 stands for that bus) with its own clock, FIFO depth and fault switches.
class I2C : public Core {
public:
    static constexpr uint64_t WINDOW = 0x40;

    // How the core is built into its FPGA.
    struct Build {
        uint32_t bar = 0;
        uint64_t base = 0;
        uint64_t clockHz = 125'000'000;
        uint32_t fifoDepth = kaldo::i2c::FIFO_DEPTH;  // at most FIFO_DEPTH
        BoardFault busyStuckFault = BoardFault::I2cBusyStuck;
        BoardFault addressNacksFault = BoardFault::I2cAddressNacks;
    };

    // The module's core.
    I2C(uint32_t bar, uint64_t base, FaultRecord& faults);
    I2C(const Build& build, FaultRecord& faults);

    uint32_t Read(uint64_t offset, unsigned width) override;
    void Write(uint64_t offset, uint32_t value, unsigned width) override;
    uint32_t Peek(uint64_t offset) const override;
    void Poke(uint64_t offset, uint32_t value) override;

    I2CBus& Bus() { return bus_; }
    // A core whose CORE_STATUS never clears, as if its bus were held low.
    void SetBusyStuck(bool stuck);

private:
    using Clock = std::chrono::steady_clock;

    // A command in the FIFO: taken (run on the bus, leaving the FIFO at `start`) or still waiting
    // for the core to be enabled.
    struct Command {
        uint32_t word = 0;
        bool taken = false;
        Clock::time_point start{};
    };
    struct Received {
        uint8_t byte = 0;
        Clock::time_point arrival{};
    };

    bool Enabled() const;
    Clock::duration ByteTime() const;
    uint32_t CommandLevel(Clock::time_point now) const;
    uint32_t ReceiveLevel(Clock::time_point now) const;
    bool Busy(Clock::time_point now) const;
    uint32_t Interrupts(Clock::time_point now) const;
    // What the host reads from `reg`; false for the plain registers of the register file.
    bool Computed(uint32_t reg, Clock::time_point now, uint32_t& value) const;

    void Settle(Clock::time_point now);
    void Queue(uint32_t word, Clock::time_point now);
    void Take(Command& command, Clock::time_point now);
    void Execute(uint32_t word, Clock::time_point start);
    void Receive(uint8_t byte, Clock::time_point arrival);
    void Nack();
    void ControlWritten(bool wasEnabled, Clock::time_point now);

    RegisterFile registers_;  // CTRL, ISER, ISR and the SCL and SDA timing, as stored
    I2CBus bus_;
    FaultRecord& faults_;
    const uint64_t clockHz_;
    const BoardFault busyStuckFault_;
    mutable std::mutex mutex_;
    Fifo<Command, kaldo::i2c::FIFO_DEPTH> commands_;
    Fifo<Received, kaldo::i2c::FIFO_DEPTH> received_;  // arrived and still arriving, in order
    Clock::time_point busyUntil_{};                    // end of the last byte taken
    Clock::time_point nackAt_{};                       // end of a byte not acknowledged ...
    bool nackPending_ = false;                         // ... that has not ended yet
    uint8_t address_ = 0;                              // device of the latest START
    bool open_ = false;     // a transfer holds the bus: START sent, STOP not yet
    bool reading_ = false;  // direction of the open transfer
    bool busyStuck_ = false;
};

}  // namespace sim
