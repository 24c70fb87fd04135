/*
 * Simulates the flash as an array of words behind one mutex, with operations that end by the
 * clock. Csr and Data turn byte offsets into ReadStatus, WriteControl, ReadWord and WriteWord,
 * which first settle an operation whose time is over. An accepted write or erase changes the words
 * at once, and Begin then sets how long the controller stays busy and whether the success bit
 * follows. Words and Program bypass timing and protection, and the data window's Peek and Poke go
 * through them.
 */
#include "sim/board/cores/OnChipFlash.h"

#include <algorithm>
#include <stdexcept>

#include "backplane/OnChipFlashRegisters.h"
#include "sim/board/FaultRecord.h"

namespace sim {

namespace {

namespace reg = backplane::flash;

constexpr uint32_t STATUS = 0x0;
constexpr uint32_t CONTROL = 0x4;
constexpr uint32_t STATUS_RESULTS =
    reg::STATUS_READ_OK | reg::STATUS_WRITE_OK | reg::STATUS_ERASE_OK;
constexpr uint32_t CONTROL_PAGE_ERASE = 0xFFFFF;  // page erase address: all ones for none
constexpr uint32_t CONTROL_WP = 0x1Fu << reg::CONTROL_WP_SHIFT;
constexpr uint32_t CONTROL_ALL = CONTROL_WP | reg::CONTROL_SECTOR_ERASE | CONTROL_PAGE_ERASE;
constexpr uint32_t NO_SECTOR = 0x7;  // the sector erase field when no erase is asked for
constexpr uint32_t WORD_BYTES = 4;

uint32_t SectorField(uint32_t control) {
    return (control & reg::CONTROL_SECTOR_ERASE) >> reg::CONTROL_SECTOR_ERASE_SHIFT;
}

}  // namespace

OnChipFlash::OnChipFlash(uint32_t pageBytes, std::span<const uint32_t> sectorPages,
                         uint32_t (*initial)(uint32_t), FaultRecord& faults)
    : faults_(faults), wordsPerPage_(pageBytes / WORD_BYTES), control_(CONTROL_ALL) {
    // Running totals give each sector's first word, with the end of the flash as an extra last
    // entry. Pages of 4096 bytes are 1024 words, so sectors of 2 and 3 pages give 0, 2048 and
    // 5120.
    uint32_t first = 0;
    for (uint32_t pages : sectorPages) {
        firstWords_.push_back(first);
        first += pages * wordsPerPage_;
    }
    firstWords_.push_back(first);
    words_.resize(first);
    for (uint32_t i = 0; i < first; ++i) words_[i] = initial(i);
}

void OnChipFlash::SetTimes(const Times& times) {
    std::lock_guard lock(mutex_);
    times_ = times;
}

void OnChipFlash::SetBusyStuck(bool stuck) {
    std::lock_guard lock(mutex_);
    busyStuck_ = stuck;
}

std::vector<uint32_t> OnChipFlash::Words(uint32_t first, uint32_t count) const {
    std::lock_guard lock(mutex_);
    // Comparing count with the words left after first avoids the sum first + count, which could
    // wrap around in 32 bits.
    if (first > words_.size() || count > words_.size() - first) {
        throw std::out_of_range("sim: words outside the on-chip flash");
    }
    return {words_.begin() + first, words_.begin() + first + count};
}

void OnChipFlash::Program(uint32_t first, std::span<const uint32_t> words) {
    std::lock_guard lock(mutex_);
    if (first > words_.size() || words.size() > words_.size() - first) {
        throw std::out_of_range("sim: words outside the on-chip flash");
    }
    std::copy(words.begin(), words.end(), words_.begin() + first);
}

uint32_t OnChipFlash::Control() const {
    std::lock_guard lock(mutex_);
    return control_;
}

// An operation whose busy time is over leaves its result in the status.
void OnChipFlash::Settle(Clock::time_point now) {
    // Callers hold the lock and settle before Begin, which overwrites running_ and succeeds_ and
    // would otherwise lose the finished operation's success bit.
    if (running_ == Operation::None || now < end_) return;
    if (succeeds_) results_ |= ResultBit(running_);
    running_ = Operation::None;
}

uint32_t OnChipFlash::ResultBit(Operation operation) {
    switch (operation) {
        case Operation::Erase:
            return reg::STATUS_ERASE_OK;
        case Operation::Write:
            return reg::STATUS_WRITE_OK;
        case Operation::Read:
            return reg::STATUS_READ_OK;
        default:
            return 0;
    }
}

bool OnChipFlash::Busy(Clock::time_point now) const {
    return busyStuck_ || (running_ != Operation::None && now < end_);
}

void OnChipFlash::Begin(Operation operation, bool succeeds, Clock::duration time,
                        Clock::time_point now) {
    results_ &= ~ResultBit(operation);
    running_ = operation;
    succeeds_ = succeeds;
    end_ = now + time;
}

uint32_t OnChipFlash::StatusNow(Clock::time_point now) const {
    uint32_t results = results_;
    // Peek gets here without settling, so the bit of a finished operation is added to a copy and
    // the members stay as they are.
    if (running_ != Operation::None && now >= end_ && succeeds_) results |= ResultBit(running_);
    // The enum values are the status field's own codes, hence the plain cast. A stuck controller
    // reads as erasing, whatever is really running.
    const auto busy = busyStuck_ ? Operation::Erase : Busy(now) ? running_ : Operation::None;
    return (results & STATUS_RESULTS) | static_cast<uint32_t>(busy);
}

uint32_t OnChipFlash::ReadStatus() {
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    Settle(now);
    if (busyStuck_) faults_.Fire(BoardFault::BackplaneFlashBusyStuck);
    return StatusNow(now);
}

unsigned OnChipFlash::SectorOf(uint32_t index) const {
    // Sector numbers start at 1 while the table starts at 0. With first words 0, 2048 and 5120,
    // word 2048 matches at s = 1 and is in sector 2; word 5120 matches nothing and gives 0.
    for (size_t s = 0; s + 1 < firstWords_.size(); ++s) {
        if (index >= firstWords_[s] && index < firstWords_[s + 1]) return s + 1;
    }
    return 0;
}

bool OnChipFlash::Protected(unsigned sector) const {
    return control_ & reg::ControlWriteProtect(sector);
}

// A sector number in the erase field starts that sector's erase; the field is a command and
// reads "no erase" again at once.
void OnChipFlash::WriteControl(uint32_t value) {
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    Settle(now);
    // The protection bits are taken over before the erase is considered, so one write can
    // unprotect a sector and erase it. They change even while an operation is running.
    control_ = value & CONTROL_ALL;
    const uint32_t sector = SectorField(control_);
    control_ = (control_ & ~reg::CONTROL_SECTOR_ERASE) | NO_SECTOR
                                                             << reg::CONTROL_SECTOR_ERASE_SHIFT;
    // The table has one entry more than there are sectors: with five sectors its size is 6, so 5
    // is accepted and 7, the "no erase" code, is turned away. That code stays free only with at
    // most six sectors.
    if (sector == 0 || sector >= firstWords_.size() || Busy(now)) return;
    EraseSector(sector, now);
}

void OnChipFlash::EraseSector(unsigned sector, Clock::time_point now) {
    const bool allowed = !Protected(sector);
    if (allowed) {
        std::fill(words_.begin() + firstWords_[sector - 1], words_.begin() + firstWords_[sector],
                  ERASED);
    }
    // A refused erase still keeps the controller busy, but just for the time of a read, and ends
    // without its success bit.
    Begin(Operation::Erase, allowed, allowed ? times_.erase : times_.read, now);
}

uint32_t OnChipFlash::ReadWord(uint32_t index) {
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    Settle(now);
    if (Busy(now)) {
        results_ &= ~ResultBit(Operation::Read);
        return ERASED;
    }
    // A read occupies the controller too. At the default 1 us, a second read 0.4 us after the
    // first is refused and returns ERASED instead of its word.
    Begin(Operation::Read, true, times_.read, now);
    // The index is not checked here, unlike in Words, so the caller must keep it inside the flash.
    return words_[index];
}

void OnChipFlash::WriteWord(uint32_t index, uint32_t value) {
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    Settle(now);
    if (Busy(now)) {
        results_ &= ~ResultBit(Operation::Write);
        return;
    }
    const bool allowed = !Protected(SectorOf(index));
    // Programming can only clear bits: 0xFF00FF00 written over with 0x0FF00FF0 leaves 0x0F000F00.
    if (allowed) words_[index] &= value;
    Begin(Operation::Write, allowed, times_.write, now);
}

uint32_t OnChipFlash::Csr::Read(uint64_t offset, unsigned) {
    if (offset == STATUS) return flash_.ReadStatus();
    return offset == CONTROL ? flash_.Control() : 0;
}

void OnChipFlash::Csr::Write(uint64_t offset, uint32_t value, unsigned) {
    if (offset == CONTROL) flash_.WriteControl(value);
}

uint32_t OnChipFlash::Csr::Peek(uint64_t offset) const {
    if (offset == STATUS) {
        // Neither settles nor fires the stuck-busy fault, so inspecting the status leaves no
        // trace, unlike a host read.
        std::lock_guard lock(flash_.mutex_);
        return flash_.StatusNow(Clock::now());
    }
    return offset == CONTROL ? flash_.Control() : 0;
}

uint32_t OnChipFlash::Data::Read(uint64_t offset, unsigned) {
    return flash_.ReadWord(static_cast<uint32_t>(offset / WORD_BYTES));
}

void OnChipFlash::Data::Write(uint64_t offset, uint32_t value, unsigned) {
    flash_.WriteWord(static_cast<uint32_t>(offset / WORD_BYTES), value);
}

uint32_t OnChipFlash::Data::Peek(uint64_t offset) const {
    return flash_.Words(static_cast<uint32_t>(offset / WORD_BYTES), 1)[0];
}

void OnChipFlash::Data::Poke(uint64_t offset, uint32_t value) {
    const uint32_t word[] = {value};
    // Replaces the word outright, so it can set bits that a host write could not, even in a
    // protected sector.
    flash_.Program(static_cast<uint32_t>(offset / WORD_BYTES), word);
}

}  // namespace sim
