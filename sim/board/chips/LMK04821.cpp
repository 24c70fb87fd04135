/*
 * Turns the SPI words sent to the clock chip into register contents, PLL lock times and a SYSREF
 * state. Exchange logs a word, then either answers a read or stores a write, passing it on to
 * ClockProgramming and to the SYSREF tracker. Lock is kept as two points in time rather than
 * flags, so no timer runs: a read compares them with its own time. Public methods take the mutex,
 * and the private helpers rely on it being held.
 */
#include "sim/board/chips/LMK04821.h"

#include <iterator>

#include "sim/board/BoardTiming.h"
#include "sim/board/FaultRecord.h"

namespace sim {

namespace {

constexpr uint32_t WORD_READ = 1u << 23;
constexpr uint32_t ADDRESS_SHIFT = 8;
constexpr uint32_t ADDRESS_MASK = 0x1FFF;
constexpr uint32_t DATA_MASK = 0xFF;

constexpr uint32_t RESET_CONTROL = 0;    // register 0
constexpr uint8_t RESET = 1u << 7;       //   soft reset, clears itself
constexpr uint32_t PLL1_STATUS = 386;    // read back
constexpr uint32_t PLL2_STATUS = 387;    // read back
constexpr uint8_t PLL_LOCKED = 1u << 1;  //   lock detect

// SYSREF on: SYNC off for all outputs, SYNC mode pulsed, SYSREF continuous.
constexpr uint32_t SYSREF_SEQUENCE[] = {0x0144FF, 0x014311, 0x014312, 0x013902};
constexpr size_t SYSREF_WORDS = std::size(SYSREF_SEQUENCE);

}  // namespace

LMK04821::LMK04821(FaultRecord& faults)
    : faults_(faults), pll1Lock_(BoardTiming{}.lmkPll1Lock), pll2Lock_(BoardTiming{}.lmkPll2Lock) {}

uint32_t LMK04821::Exchange(uint32_t word, TimePoint at) {
    std::lock_guard lock(mutex_);
    words_.Append(word);
    const uint32_t address = (word >> ADDRESS_SHIFT) & ADDRESS_MASK;
    // Reads return before FollowSysref, so a read between two words of the SYSREF sequence does
    // not break the run.
    if (word & WORD_READ) return ReadBack(address, at);
    Write(address, static_cast<uint8_t>(word & DATA_MASK), at);
    FollowSysref(word);
    return 0;
}

void LMK04821::Write(uint32_t address, uint8_t data, TimePoint at) {
    if (address == RESET_CONTROL && (data & RESET)) {
        Reset();
        // The other bits of the reset word survive the clearing: data 0x90 leaves 0x10 in register
        // 0.
        registers_[RESET_CONTROL] = data & ~RESET;
        return;
    }
    registers_[address] = data;
    if (programming_.Write(address, data)) Programmed(at);
}

uint8_t LMK04821::ReadBack(uint32_t address, TimePoint at) const {
    const uint8_t stored = registers_[address];
    // The lock bit comes from the time alone, so a value written to bit 1 of a status register
    // never shows.
    if (address == PLL1_STATUS)
        return (stored & ~PLL_LOCKED) | (at >= pll1LockAt_ ? PLL_LOCKED : 0);
    if (address == PLL2_STATUS)
        return (stored & ~PLL_LOCKED) | (at >= pll2LockAt_ ? PLL_LOCKED : 0);
    return stored;
}

void LMK04821::Reset() {
    registers_.fill(0);
    // The largest time point stands for "not locked", as no real time reaches it.
    pll1LockAt_ = pll2LockAt_ = TimePoint::max();
    sysrefWords_ = 0;
    // Counted before any programming of this attempt can complete, so with locksFrom_ at 3 the
    // attempts 1 and 2 stay unlocked and 3 locks.
    ++attempts_;
    programming_.Restart();
}

// A valid programming: the PLLs settle and lock, unless a fault holds them.
void LMK04821::Programmed(TimePoint at) {
    if (neverLocks_) {
        faults_.Fire(BoardFault::LmkNeverLocks);
        return;
    }
    if (attempts_ < locksFrom_) {
        faults_.Fire(BoardFault::LmkLocksLate);
        return;
    }
    // Set before the PLL2 fault is checked, so that fault still lets PLL1 lock.
    pll1LockAt_ = at + pll1Lock_;
    if (pll2NeverLocks_) {
        faults_.Fire(BoardFault::LmkPll2NeverLocks);
        return;
    }
    pll2LockAt_ = at + pll2Lock_;
}

void LMK04821::FollowSysref(uint32_t word) {
    if (sysrefWords_ == SYSREF_WORDS) return;  // on until the next reset
    if (word == SYSREF_SEQUENCE[sysrefWords_]) {
        ++sysrefWords_;
    } else {
        // A word that breaks the run may itself begin a new one: after 0x0144FF, 0x0144FF the
        // count is 1, and 0x014311 then makes it 2.
        sysrefWords_ = word == SYSREF_SEQUENCE[0] ? 1 : 0;
    }
}

uint8_t LMK04821::Register(uint32_t address) const {
    std::lock_guard lock(mutex_);
    // The mask keeps the index inside the register array: 0x2000 wraps to register 0.
    return ReadBack(address & ADDRESS_MASK, std::chrono::steady_clock::now());
}

std::vector<uint32_t> LMK04821::Words() const {
    std::lock_guard lock(mutex_);
    return words_.Words();
}

void LMK04821::ClearWords() {
    std::lock_guard lock(mutex_);
    words_.Clear();
}

uint32_t LMK04821::Attempts() const {
    std::lock_guard lock(mutex_);
    return attempts_;
}

int LMK04821::ProgrammedRange() const {
    std::lock_guard lock(mutex_);
    return programming_.Range();
}

bool LMK04821::Locked() const {
    std::lock_guard lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    return now >= pll1LockAt_ && now >= pll2LockAt_;
}

bool LMK04821::SysrefEnabled() const {
    std::lock_guard lock(mutex_);
    return sysrefWords_ == SYSREF_WORDS;
}

// New times count from the next valid programming; lock times already set stay as they are.
void LMK04821::SetLockTimes(Duration pll1, Duration pll2) {
    std::lock_guard lock(mutex_);
    pll1Lock_ = pll1;
    pll2Lock_ = pll2;
}

void LMK04821::SetLocksFromAttempt(uint32_t attempt) {
    std::lock_guard lock(mutex_);
    locksFrom_ = attempt;
}

void LMK04821::SetNeverLocks(bool never) {
    std::lock_guard lock(mutex_);
    neverLocks_ = never;
}

void LMK04821::SetPll2NeverLocks(bool never) {
    std::lock_guard lock(mutex_);
    pll2NeverLocks_ = never;
}

}  // namespace sim
