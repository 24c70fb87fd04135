/*
 * Simulates the busy flags with deadlines instead of a timer or thread. An arbitration write
 * records when a flag should fall, and a later read of the busy word compares the clock with it,
 * so the flag clears without further action. Stuck bits are ORed on top in OnRead, while AfterRead
 * reports them to the fault record. Durations and stuck bits are atomic, so their setters take no
 * lock.
 */
#include "sim/board/cores/TransceiverReconfig.h"

#include "sim/board/BoardTiming.h"
#include "sim/board/FaultRecord.h"

namespace sim {

namespace {

using namespace kaldo::xcvr;

constexpr uint32_t ALL_BITS = 0xFFFFFFFF;
constexpr uint32_t BUSY_FLAGS = BUSY_ACCESS | BUSY_CALIBRATION;
constexpr size_t WORDS_PER_CHANNEL = 3;
constexpr size_t REGISTER_COUNT = CHANNELS * WORDS_PER_CHANNEL;

// Per channel: arbitration, calibration enables, busy flags (read-only).
constexpr std::array<RegisterRow, REGISTER_COUNT> REGISTERS = [] {
    std::array<RegisterRow, REGISTER_COUNT> table{};
    for (uint32_t c = 0; c < CHANNELS; ++c) {
        const uint32_t base = static_cast<uint32_t>(c * CHANNEL_WINDOW);
        table[c * WORDS_PER_CHANNEL] = {base + ARBITRATION, 0, ALL_BITS};
        table[c * WORDS_PER_CHANNEL + 1] = {base + CALIBRATION_ENABLES, 0, ALL_BITS};
        table[c * WORDS_PER_CHANNEL + 2] = {base + BUSY, 0, 0};
    }
    return table;
}();

uint32_t ChannelOf(uint32_t reg) {
    return static_cast<uint32_t>(reg / CHANNEL_WINDOW);
}

uint32_t WordOf(uint32_t reg) {
    return static_cast<uint32_t>(reg % CHANNEL_WINDOW);
}

}  // namespace

TransceiverReconfig::TransceiverReconfig(uint32_t bar, uint64_t base, FaultRecord& faults)
    : RegisterFile(bar, base, WINDOW, REGISTERS),
      faults_(faults),
      accessNs_(BoardTiming{}.xcvrAccess.count()),
      calibrationNs_(BoardTiming{}.xcvrCalibration.count()) {}

// New times apply from the next arbitration write; deadlines already set stay as they are.
void TransceiverReconfig::SetBusyTimes(Duration access, Duration calibration) {
    accessNs_.store(access.count());
    calibrationNs_.store(calibration.count());
}

void TransceiverReconfig::SetBusyStuck(uint32_t channel, uint32_t busyBits) {
    // at() throws std::out_of_range for a channel outside the group, and the mask drops bits other
    // than the two busy flags.
    stuck_.at(channel).store(busyBits & BUSY_FLAGS);
}

uint32_t TransceiverReconfig::OnRead(uint32_t reg, uint32_t stored) const {
    if (WordOf(reg) != BUSY) return stored;
    const uint32_t c = ChannelOf(reg);
    const auto now = Clock::now();
    // Deadlines begin at the clock's epoch, so a channel reads idle until its first arbitration
    // write.
    return (now < accessUntil_[c] ? BUSY_ACCESS : 0) |
           (now < calibrationUntil_[c] ? BUSY_CALIBRATION : 0) | stuck_[c].load();
}

void TransceiverReconfig::AfterRead(uint32_t reg) {
    if (WordOf(reg) == BUSY && stuck_[ChannelOf(reg)].load() != 0) {
        faults_.Fire(BoardFault::TransceiverBusyStuck);
    }
}

void TransceiverReconfig::OnWrite(uint32_t reg, uint32_t /*written*/, uint32_t /*lanes*/) {
    if (WordOf(reg) != ARBITRATION) return;
    const uint32_t c = ChannelOf(reg);
    const auto now = Clock::now();
    // Other owner values leave both deadlines running; repeating a request restarts its own
    // deadline.
    const uint32_t owner = Stored(reg) & ARBITRATION_OWNER;
    if (owner == ARBITRATION_REQUEST_USER) {
        accessUntil_[c] = now + Duration(accessNs_.load());
    } else if (owner == ARBITRATION_TO_CALIBRATION) {
        calibrationUntil_[c] = now + Duration(calibrationNs_.load());
    }
}

}  // namespace sim
