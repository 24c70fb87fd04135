#include "sim/board/cores/I2C.h"

#include <algorithm>

#include "sim/board/FaultRecord.h"
#include "sim/board/RegisterLanes.h"

namespace sim {

namespace {

using namespace kaldo::i2c;

// Bits of the core that the driver does not name.
constexpr uint32_t TFR_CMD_AD = 0xFF;          // address byte (address << 1 | RW_D) or data byte
constexpr uint32_t TFR_CMD_ADDRESS_SHIFT = 1;  //   the 7-bit address above the direction bit
constexpr uint32_t ISR_ARBLOST_DET = 1u << 3;  // arbitration lost; write 1 to clear
constexpr uint32_t ISR_RX_OVER = 1u << 4;      // a received byte found the FIFO full; write 1
constexpr uint32_t ISER_ALL = 0x1F;            // one enable per ISR bit
constexpr uint32_t CTRL_ALL =
    CTRL_EN | CTRL_BUS_SPEED | CTRL_TFR_CMD_FIFO_THD | CTRL_RX_DATA_FIFO_THD;
constexpr uint32_t ISR_FLAGS = ISR_NACK_DET | ISR_ARBLOST_DET | ISR_RX_OVER;
constexpr uint32_t TIMING_RESET = 1;  // SCL and SDA timing registers after reset

// A byte on the bus is 8 data bits and the acknowledge.
constexpr uint32_t BITS_PER_BYTE = 9;
constexpr uint64_t NANOSECONDS_PER_SECOND = 1'000'000'000;

constexpr RegisterRow REGISTERS[] = {
    {CTRL, 0, CTRL_ALL},
    {ISER, 0, ISER_ALL},
    {ISR, 0, 0, ISR_FLAGS},
    {SCL_LOW, TIMING_RESET, TIMING_MASK},
    {SCL_HIGH, TIMING_RESET, TIMING_MASK},
    {SDA_HOLD, TIMING_RESET, TIMING_MASK},
};

}  // namespace

I2C::I2C(uint32_t bar, uint64_t base, FaultRecord& faults)
    : I2C(Build{.bar = bar, .base = base}, faults) {}

I2C::I2C(const Build& build, FaultRecord& faults)
    : Core(build.bar, build.base, WINDOW),
      registers_(build.bar, build.base, WINDOW, REGISTERS),
      bus_(faults, build.addressNacksFault),
      faults_(faults),
      clockHz_(build.clockHz),
      busyStuckFault_(build.busyStuckFault),
      commands_(build.fifoDepth),
      received_(build.fifoDepth) {}

void I2C::SetBusyStuck(bool stuck) {
    std::lock_guard lock(mutex_);
    busyStuck_ = stuck;
}

bool I2C::Enabled() const {
    return registers_.Peek(CTRL) & CTRL_EN;
}

I2C::Clock::duration I2C::ByteTime() const {
    const uint32_t period =
        (registers_.Peek(SCL_LOW) & TIMING_MASK) + (registers_.Peek(SCL_HIGH) & TIMING_MASK);
    return std::chrono::nanoseconds(uint64_t{period} * BITS_PER_BYTE * NANOSECONDS_PER_SECOND /
                                    clockHz_);
}

// Commands not yet begun: those waiting for the enable and those queued behind a busy bus.
uint32_t I2C::CommandLevel(Clock::time_point now) const {
    uint32_t level = 0;
    for (size_t i = 0; i < commands_.Size(); ++i) {
        if (!commands_[i].taken || commands_[i].start > now) ++level;
    }
    return level;
}

uint32_t I2C::ReceiveLevel(Clock::time_point now) const {
    uint32_t level = 0;
    while (level < received_.Size() && received_[level].arrival <= now) ++level;
    return level;
}

bool I2C::Busy(Clock::time_point now) const {
    return busyStuck_ || now < busyUntil_ || open_;
}

// ISR as stored, with a missing acknowledge whose byte has ended by `now`.
uint32_t I2C::Interrupts(Clock::time_point now) const {
    const bool nacked = nackPending_ && nackAt_ <= now;
    return registers_.Peek(ISR) | (nacked ? ISR_NACK_DET : 0);
}

bool I2C::Computed(uint32_t reg, Clock::time_point now, uint32_t& value) const {
    switch (reg) {
        case ISR:
            value = Interrupts(now);
            return true;
        case RX_DATA:
            value = ReceiveLevel(now) > 0 ? received_.Front().byte : 0;
            return true;
        case STATUS:
            value = Busy(now) ? STATUS_CORE_STATUS : 0;
            return true;
        case TFR_CMD_FIFO_LVL:
            value = CommandLevel(now);
            return true;
        case RX_DATA_FIFO_LVL:
            value = ReceiveLevel(now);
            return true;
        default:
            return false;
    }
}

// Commands whose byte has begun have left the FIFO; a NACK whose byte has ended is flagged.
void I2C::Settle(Clock::time_point now) {
    if (nackPending_ && nackAt_ <= now) {
        registers_.Poke(ISR, registers_.Peek(ISR) | ISR_NACK_DET);
        nackPending_ = false;
    }
    while (!commands_.Empty() && commands_.Front().taken && commands_.Front().start <= now) {
        commands_.Pop();
    }
}

uint32_t I2C::Read(uint64_t offset, unsigned width) {
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    Settle(now);
    const uint32_t reg = RegisterOf(offset);
    uint32_t value = 0;
    if (!Computed(reg, now, value)) return registers_.Read(offset, width);
    if (reg == RX_DATA && ReceiveLevel(now) > 0) received_.Pop();
    if (reg == STATUS && busyStuck_) faults_.Fire(busyStuckFault_);
    return (value >> LaneShift(offset)) & LaneMask(width);
}

void I2C::Write(uint64_t offset, uint32_t value, unsigned width) {
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    Settle(now);
    switch (RegisterOf(offset)) {
        case TFR_CMD:
            Queue((value & LaneMask(width)) << LaneShift(offset), now);
            break;
        case CTRL: {
            const bool wasEnabled = Enabled();
            registers_.Write(offset, value, width);
            ControlWritten(wasEnabled, now);
            break;
        }
        default:
            registers_.Write(offset, value, width);
            break;
    }
}

uint32_t I2C::Peek(uint64_t offset) const {
    std::lock_guard lock(mutex_);
    uint32_t value = 0;
    return Computed(RegisterOf(offset), Clock::now(), value) ? value : registers_.Peek(offset);
}

void I2C::Poke(uint64_t offset, uint32_t value) {
    std::lock_guard lock(mutex_);
    registers_.Poke(offset, value);
}

// A command joins the FIFO behind the others; a full FIFO has no room and the word is lost. With
// the core enabled and nothing waiting before it, the core takes it at once.
void I2C::Queue(uint32_t word, Clock::time_point now) {
    if (commands_.Full()) return;
    const bool waiting = !commands_.Empty() && !commands_[commands_.Size() - 1].taken;
    commands_.Push({word, false, {}});
    if (Enabled() && !waiting) Take(commands_[commands_.Size() - 1], now);
}

// The command's byte begins when the bus is free.
void I2C::Take(Command& command, Clock::time_point now) {
    command.taken = true;
    command.start = std::max(now, busyUntil_);
    Execute(command.word, command.start);
}

void I2C::Execute(uint32_t word, Clock::time_point start) {
    const bool sta = word & TFR_CMD_STA;
    const bool sto = word & TFR_CMD_STO;
    const auto byte = static_cast<uint8_t>(word & TFR_CMD_AD);
    // No transfer to carry the byte: the rest of a NACKed one, or a byte with no START.
    if (!sta && !open_) return;
    if (sta) address_ = byte >> TFR_CMD_ADDRESS_SHIFT;
    busyUntil_ = start + ByteTime() + bus_.Stretch(address_);
    bool ack = true;
    if (sta) {
        reading_ = byte & TFR_CMD_RW_D;
        ack = bus_.Start(address_, reading_);
    } else if (reading_) {
        Receive(bus_.Read(), busyUntil_);
    } else {
        ack = bus_.Write(byte);
    }
    if (!ack) {
        Nack();
        return;
    }
    open_ = !sto;
    if (sto) bus_.Stop();
}

void I2C::Receive(uint8_t byte, Clock::time_point arrival) {
    if (received_.Full()) {
        registers_.Poke(ISR, registers_.Peek(ISR) | ISR_RX_OVER);
        return;
    }
    received_.Push({byte, arrival});
}

// NACK_DET rises when the byte ends (the first one, if an earlier NACK is still to come). The
// core ends the transfer with a STOP at once; what is left of it finds no transfer to go in.
void I2C::Nack() {
    if (!nackPending_) nackAt_ = busyUntil_;
    nackPending_ = true;
    bus_.Stop();
    open_ = false;
}

// Enabling starts the commands that waited; disabling releases the bus. Bytes already begun run
// to their end.
void I2C::ControlWritten(bool wasEnabled, Clock::time_point now) {
    const bool enabled = Enabled();
    if (enabled && !wasEnabled) {
        for (size_t i = 0; i < commands_.Size(); ++i) {
            if (!commands_[i].taken) Take(commands_[i], now);
        }
    } else if (!enabled && wasEnabled && open_) {
        bus_.Stop();
        open_ = false;
    }
}

}  // namespace sim
