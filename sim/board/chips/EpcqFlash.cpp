#include "sim/board/chips/EpcqFlash.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "firmware/EpcqRegisters.h"
#include "sim/board/BoardTiming.h"
#include "sim/board/FaultRecord.h"

namespace sim {

namespace {

using namespace kaldo::epcq;

static_assert(EpcqFlash::WORDS == FLASH_BYTES / 4 && SECTORS == 512);

constexpr uint64_t BYTES = EpcqFlash::WORDS * sizeof(uint32_t);
constexpr uint32_t ERASED = 0xFFFFFFFF;

size_t Index(EpcqOperation operation) {
    return static_cast<size_t>(operation);
}

}  // namespace

// The cells are mapped lazily: a board's flash costs memory only where it was programmed.
EpcqFlash::EpcqFlash(FaultRecord& faults)
    : faults_(faults),
      protection_(PROTECT_ALL),
      statusWrite_(BoardTiming{}.epcqStatusWrite),
      sectorErase_(BoardTiming{}.epcqSectorErase) {
    void* cells = mmap(nullptr, BYTES, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (cells == MAP_FAILED) {
        throw std::system_error(errno, std::generic_category(), "sim: cannot map the EPCQ flash");
    }
    cells_ = static_cast<uint32_t*>(cells);
}

EpcqFlash::~EpcqFlash() {
    munmap(cells_, BYTES);
}

bool EpcqFlash::IdleLocked(Clock::time_point now) const {
    return !stuck_ && now >= busyUntil_;
}

bool EpcqFlash::Busy() const {
    std::lock_guard lock(mutex_);
    return !IdleLocked(Clock::now());
}

void EpcqFlash::StatusPolled() {
    std::lock_guard lock(mutex_);
    if (stuck_) faults_.Fire(BoardFault::EpcqBusyStuck);
}

void EpcqFlash::WriteEnable() {
    std::lock_guard lock(mutex_);
    if (IdleLocked(Clock::now())) writeEnabled_ = true;
}

// An operation that finds the flash busy, or not write-enabled, is ignored; one that starts uses
// up the write enable.
bool EpcqFlash::TakeWriteEnable(Clock::time_point now) {
    const bool accepted = IdleLocked(now) && writeEnabled_;
    if (IdleLocked(now)) writeEnabled_ = false;
    if (!accepted) ++refused_;
    return accepted;
}

void EpcqFlash::StartBusy(EpcqOperation operation, Clock::time_point now) {
    const size_t kind = Index(operation);
    ++started_[kind];
    if (stuckFrom_[kind] != 0 && started_[kind] >= stuckFrom_[kind]) stuck_ = true;
    busyUntil_ = now + (operation == EpcqOperation::StatusWrite ? statusWrite_ : sectorErase_);
}

void EpcqFlash::WriteStatus(uint32_t protection) {
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    if (!TakeWriteEnable(now)) return;
    protection_ = protection & PROTECT_MASK;
    StartBusy(EpcqOperation::StatusWrite, now);
}

// A level n protects 2^(n-1) sectors from the top of the flash, or from the bottom.
bool EpcqFlash::Protected(uint64_t sector) const {
    const uint32_t level = protection_ & PROTECT_LEVEL;
    if (level == 0) return false;
    const uint64_t count = std::min<uint64_t>(uint64_t{1} << (level - 1), SECTORS);
    return (protection_ & PROTECT_BOTTOM) ? sector < count : sector >= SECTORS - count;
}

void EpcqFlash::EraseSector(uint32_t sector) {
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    if (!TakeWriteEnable(now)) return;
    if (sector >= SECTORS || Protected(sector)) {
        ++refused_;
        return;
    }
    // Dropping the pages gives back zero cells: erased content.
    madvise(cells_ + sector * SECTOR_WORDS, SECTOR_WORDS * sizeof(uint32_t), MADV_DONTNEED);
    ++sectorErases_[sector];
    StartBusy(EpcqOperation::SectorErase, now);
}

bool EpcqFlash::IsStuckWord(uint64_t index) const {
    return std::find(stuckWords_.begin(), stuckWords_.end(), index) != stuckWords_.end();
}

// Programming can only turn ones into zeros: the cells (the complement) only gain bits.
void EpcqFlash::Program(uint64_t index, uint32_t value, uint32_t mask) {
    std::lock_guard lock(mutex_);
    if (index >= WORDS || !TakeWriteEnable(Clock::now())) return;
    if (Protected(index / SECTOR_WORDS)) {
        ++refused_;
        return;
    }
    const uint32_t clears = ~value & mask;
    if (IsStuckWord(index)) {
        if (clears & ~cells_[index]) faults_.Fire(BoardFault::EpcqWordStuck);
        return;
    }
    cells_[index] |= clears;
}

uint32_t EpcqFlash::Read(uint64_t index) const {
    std::lock_guard lock(mutex_);
    return index < WORDS ? ~cells_[index] : ERASED;
}

void EpcqFlash::SetTimes(Duration statusWrite, Duration sectorErase) {
    std::lock_guard lock(mutex_);
    statusWrite_ = statusWrite;
    sectorErase_ = sectorErase;
}

uint32_t EpcqFlash::Protection() const {
    std::lock_guard lock(mutex_);
    return protection_;
}

void EpcqFlash::SetProtection(uint32_t protection) {
    std::lock_guard lock(mutex_);
    protection_ = protection & PROTECT_MASK;
}

void EpcqFlash::Load(uint64_t index, std::span<const uint32_t> words) {
    if (index > WORDS || words.size() > WORDS - index) {
        throw std::out_of_range("sim: words beyond the EPCQ flash");
    }
    std::lock_guard lock(mutex_);
    for (size_t i = 0; i < words.size(); ++i) cells_[index + i] = ~words[i];
}

std::vector<uint32_t> EpcqFlash::Words(uint64_t index, uint64_t count) const {
    if (index > WORDS || count > WORDS - index) {
        throw std::out_of_range("sim: words beyond the EPCQ flash");
    }
    std::vector<uint32_t> words(count);
    std::lock_guard lock(mutex_);
    for (size_t i = 0; i < count; ++i) words[i] = ~cells_[index + i];
    return words;
}

uint64_t EpcqFlash::SectorErases(uint32_t sector) const {
    if (sector >= SECTORS) throw std::out_of_range("sim: the EPCQ flash has sectors 0..511");
    std::lock_guard lock(mutex_);
    return sectorErases_[sector];
}

uint64_t EpcqFlash::Refused() const {
    std::lock_guard lock(mutex_);
    return refused_;
}

void EpcqFlash::SetBusyStuck(EpcqOperation operation, uint32_t from) {
    std::lock_guard lock(mutex_);
    if (stuck_) busyUntil_ = Clock::now();
    stuck_ = false;
    stuckFrom_[Index(operation)] = from;
    started_[Index(operation)] = 0;
}

void EpcqFlash::SetWordStuck(uint64_t index, bool stuck) {
    if (index >= WORDS) throw std::out_of_range("sim: word beyond the EPCQ flash");
    std::lock_guard lock(mutex_);
    stuckWords_.erase(std::remove(stuckWords_.begin(), stuckWords_.end(), index),
                      stuckWords_.end());
    if (stuck) stuckWords_.push_back(index);
}

}  // namespace sim
