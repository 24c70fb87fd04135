/*
 * Models an SPI master's timing without a thread or timer: a word's answer is computed as it is
 * written and kept with the times it leaves txdata and finishes shifting. Read, Write and Peek
 * first call Settle to bring the state up to the present, so rxdata and the flags advance only
 * when looked at. Send and Deselect may hand chips times that lie in the future. Register accesses
 * and setters take mutex_; the private helpers expect it held.
 */
#include "sim/board/cores/SPI.h"

#include <algorithm>

#include "frontend/SPIRegisters.h"
#include "sim/board/BoardTiming.h"
#include "sim/board/FaultRecord.h"
#include "sim/board/RegisterLanes.h"

namespace sim {

namespace {

using namespace kaldo::spi;

// Bits of the core that the driver does not name.
constexpr uint32_t STATUS_ROE = 1u << 3;  // a received word overwrote an unread one
constexpr uint32_t STATUS_TOE = 1u << 4;  // a word written while txdata was full was lost
constexpr uint32_t STATUS_E = 1u << 8;    // ROE or TOE
constexpr uint32_t CONTROL_IROE = 1u << 3;
constexpr uint32_t CONTROL_ITOE = 1u << 4;
constexpr uint32_t CONTROL_ITRDY = 1u << 6;
constexpr uint32_t CONTROL_IRRDY = 1u << 7;
constexpr uint32_t CONTROL_IE = 1u << 8;
constexpr uint32_t CONTROL_ALL =
    CONTROL_IROE | CONTROL_ITOE | CONTROL_ITRDY | CONTROL_IRRDY | CONTROL_IE | CONTROL_SSO;

}  // namespace

// The mask is built in 64 bits, so a 32-bit word would not overflow the shift; 24 bits give
// 0xFFFFFF.
SPI::SPI(uint32_t bar, uint64_t base, unsigned bits, FaultRecord& faults)
    : Core(bar, base, WINDOW),
      wordMask_(static_cast<uint32_t>((uint64_t{1} << bits) - 1)),
      bits_(bits),
      faults_(faults),
      bit_(BoardTiming{}.spiBit) {}

SPISlave* SPI::Slave(uint32_t select) const {
    return slaves_.at(select).get();
}

// Words already in flight keep the times they were given.
void SPI::SetBitTime(std::chrono::nanoseconds bit) {
    std::lock_guard lock(mutex_);
    bit_ = bit;
}

void SPI::SetNeverReady(bool never) {
    std::lock_guard lock(mutex_);
    neverReady_ = never;
}

// Words whose last bit has gone out deliver their answers to rxdata, oldest first.
void SPI::Settle(State& state, Clock::time_point now) {
    while (state.inFlight > 0 && state.flight[0].end <= now) {
        // Two words can end between two accesses: the first sets RRDY, and the second then
        // overwrites it and records ROE.
        if (state.rrdy) state.errors |= STATUS_ROE;
        state.rxdata = state.flight[0].answer;
        state.rrdy = true;
        state.flight[0] = state.flight[1];
        --state.inFlight;
    }
}

uint32_t SPI::Register(const State& state, uint32_t reg, Clock::time_point now) const {
    switch (reg) {
        case RXDATA:
            return state.rxdata;
        case STATUS: {
            if (neverReady_) return 0;
            // Only the newest word can still be in txdata, so its load time alone decides TRDY.
            const bool txdataFull =
                state.inFlight > 0 && state.flight[state.inFlight - 1].load > now;
            return (txdataFull ? 0 : STATUS_TRDY) | (state.inFlight == 0 ? STATUS_TMT : 0) |
                   (state.rrdy ? STATUS_RRDY : 0) | state.errors | (state.errors ? STATUS_E : 0);
        }
        case CONTROL:
            return control_;
        case SLAVESELECT:
            return slaveSelect_;
        default:
            return 0;
    }
}

// The word leaves txdata one clock after it was written, or when the word before it is out; the
// selected chips see it from then on.
void SPI::Send(uint32_t word, Clock::time_point now) {
    // Needs a settled state: with two words left, the newer loads no earlier than the older ends,
    // which is after now, so it is refused here and flight never overflows.
    if (state_.inFlight > 0 && state_.flight[state_.inFlight - 1].load > now) {
        state_.errors |= STATUS_TOE;
        return;
    }
    Clock::time_point load = now + bit_;
    // With 8 bits of 100 ns, a word written at 0 loads at 100 and ends at 900; one written at 200
    // loads at 900 and ends at 1700, and a third at 500 is lost.
    if (state_.inFlight > 0) load = std::max(load, state_.flight[state_.inFlight - 1].end);
    uint32_t answer = 0;
    for (uint32_t select = 0; select < SLAVES; ++select) {
        if ((slaveSelect_ >> select & 1) && slaves_[select]) {
            answer |= slaves_[select]->Exchange(word & wordMask_, load);
        }
    }
    state_.flight[state_.inFlight++] = {answer & wordMask_, load, load + bit_ * bits_};
    // Runs after the word is queued, so the select line goes inactive at this word's end and each
    // word is its own frame.
    if (!(control_ & CONTROL_SSO)) Deselect(slaveSelect_, now);
}

void SPI::Deselect(uint32_t selects, Clock::time_point now) {
    const Clock::time_point at =
        state_.inFlight > 0 ? std::max(now, state_.flight[state_.inFlight - 1].end) : now;
    for (uint32_t select = 0; select < SLAVES; ++select) {
        if ((selects >> select & 1) && slaves_[select]) slaves_[select]->Deselect(at);
    }
}

uint32_t SPI::Read(uint64_t offset, unsigned width) {
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    Settle(state_, now);
    const uint32_t reg = RegisterOf(offset);
    const uint32_t value = Register(state_, reg, now);
    if (reg == RXDATA) state_.rrdy = false;
    if (reg == STATUS && neverReady_) faults_.Fire(BoardFault::SpiNeverReady);
    return (value >> LaneShift(offset)) & LaneMask(width);
}

void SPI::Write(uint64_t offset, uint32_t value, unsigned width) {
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    Settle(state_, now);
    const uint32_t written = (value & LaneMask(width)) << LaneShift(offset);
    switch (RegisterOf(offset)) {
        case TXDATA:
            if (!neverReady_) Send(written, now);
            break;
        case STATUS:
            state_.errors = 0;
            break;
        case CONTROL:
            // Must precede the new control value and use the selection still in force: clearing
            // SSO ends the frame it held open.
            if ((control_ & CONTROL_SSO) && !(written & CONTROL_SSO)) Deselect(slaveSelect_, now);
            control_ = written & CONTROL_ALL;
            break;
        case SLAVESELECT:
            // Only chips losing their bit are released: going from 0b011 to 0b010 deselects chip
            // 0. Without SSO, Send has already ended each frame.
            if (control_ & CONTROL_SSO) Deselect(slaveSelect_ & ~written, now);
            slaveSelect_ = written;
            break;
        default:
            break;
    }
}

uint32_t SPI::Peek(uint64_t offset) const {
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    // Settling a copy lets Peek show current values without clearing RRDY or altering what the
    // next Read finds.
    State state = state_;
    Settle(state, now);
    return Register(state, RegisterOf(offset), now);
}

// Changes the stored value alone: no select line is released and RRDY stays as it was.
void SPI::Poke(uint64_t offset, uint32_t value) {
    std::lock_guard lock(mutex_);
    switch (RegisterOf(offset)) {
        case RXDATA:
            state_.rxdata = value & wordMask_;
            break;
        case CONTROL:
            control_ = value & CONTROL_ALL;
            break;
        case SLAVESELECT:
            slaveSelect_ = value;
            break;
        default:
            break;
    }
}

}  // namespace sim
