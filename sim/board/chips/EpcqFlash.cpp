/*
 * Simulates a serial flash on a memory mapping that holds the complement of the content, so
 * untouched zero pages read as erased. The mapping starts anonymous; KeepIn can replace it with a
 * file, whose last page carries the mark and the protection. Status writes, erases and programming
 * each need a WriteEnable first, which TakeWriteEnable spends; status writes and erases then call
 * StartBusy, and until that time passes further operations are refused. Load and SetProtection
 * bypass these rules. The private helpers rely on the caller holding the mutex.
 */
#include "sim/board/chips/EpcqFlash.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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

// Layout of the cells and of a flash file: the cells, then one page holding the status
// register (a mark that tells a flash file, and the protection setting).
constexpr uint64_t BYTES = EpcqFlash::WORDS * sizeof(uint32_t);
constexpr uint64_t STATUS_PAGE = 4096;
constexpr uint64_t MAPPED = BYTES + STATUS_PAGE;
constexpr size_t MARK = 0;
constexpr size_t PROTECTION = 1;
constexpr uint32_t FLASH_MARK = 0x51435045;  // "EPCQ"
constexpr uint32_t ERASED = 0xFFFFFFFF;

// A new flash: erased (zero cells) and fully protected.
void Format(uint32_t* status) {
    status[MARK] = FLASH_MARK;
    status[PROTECTION] = PROTECT_ALL;
}

[[noreturn]] void FileError(const std::string& path, const std::string& what) {
    throw std::runtime_error("sim: EPCQ flash file " + path + ": " + what);
}

// The file mapped shared, made as a new flash when empty.
uint32_t* MapFile(const std::string& path) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) FileError(path, std::strerror(errno));
    struct stat info = {};
    // If fstat fails, the size stays 0 and the file is not fresh, so the size check below rejects
    // it.
    const bool fresh = fstat(fd, &info) == 0 && info.st_size == 0;
    // Growing the file fills it with zeros, which are erased cells; only the status page then
    // needs formatting.
    if (fresh && ftruncate(fd, static_cast<off_t>(MAPPED)) != 0) {
        const int error = errno;
        close(fd);
        FileError(path, std::strerror(error));
    }
    if (!fresh && info.st_size != static_cast<off_t>(MAPPED)) {
        close(fd);
        FileError(path, "not a flash of this board (size " + std::to_string(info.st_size) + ")");
    }
    void* cells = mmap(nullptr, MAPPED, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    // Saved before close, which may change errno. The mapping outlives the descriptor.
    const int error = errno;
    close(fd);
    if (cells == MAP_FAILED) FileError(path, std::strerror(error));
    auto* words = static_cast<uint32_t*>(cells);
    uint32_t* status = words + EpcqFlash::WORDS;
    // Must come before the mark check, as the status page of a fresh file is still all zeros.
    if (fresh) Format(status);
    if (status[MARK] != FLASH_MARK) {
        munmap(cells, MAPPED);
        FileError(path, "not a flash of this board");
    }
    return words;
}

size_t Index(EpcqOperation operation) {
    return static_cast<size_t>(operation);
}

}  // namespace

// The cells are mapped lazily: a board's flash costs memory only where it was programmed.
EpcqFlash::EpcqFlash(FaultRecord& faults)
    : faults_(faults),
      statusWrite_(BoardTiming{}.epcqStatusWrite),
      sectorErase_(BoardTiming{}.epcqSectorErase) {
    void* cells = mmap(nullptr, MAPPED, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (cells == MAP_FAILED) {
        throw std::system_error(errno, std::generic_category(), "sim: cannot map the EPCQ flash");
    }
    cells_ = static_cast<uint32_t*>(cells);
    status_ = cells_ + WORDS;
    Format(status_);
}

EpcqFlash::~EpcqFlash() {
    munmap(cells_, MAPPED);
}

void EpcqFlash::KeepIn(const std::string& path) {
    // Mapped before the old cells are released: if this throws, the flash keeps its present
    // content. On success the content and protection are the file's, and the old cells are
    // dropped, not copied.
    uint32_t* cells = MapFile(path);
    std::lock_guard lock(mutex_);
    munmap(cells_, MAPPED);
    cells_ = cells;
    status_ = cells_ + WORDS;
    inFile_ = true;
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
    // While busy the write enable is left as it was, so an operation refused for that reason does
    // not use it up.
    if (IdleLocked(now)) writeEnabled_ = false;
    if (!accepted) ++refused_;
    return accepted;
}

void EpcqFlash::StartBusy(EpcqOperation operation, Clock::time_point now) {
    const size_t kind = Index(operation);
    ++started_[kind];
    // A threshold of 0 means no fault. With 2, the first operation of this kind ends normally and
    // the second leaves the flash busy until SetBusyStuck is called.
    if (stuckFrom_[kind] != 0 && started_[kind] >= stuckFrom_[kind]) stuck_ = true;
    busyUntil_ = now + (operation == EpcqOperation::StatusWrite ? statusWrite_ : sectorErase_);
}

void EpcqFlash::WriteStatus(uint32_t protection) {
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    if (!TakeWriteEnable(now)) return;
    // The new protection counts at once; the busy time only delays the next operation.
    status_[PROTECTION] = protection & PROTECT_MASK;
    StartBusy(EpcqOperation::StatusWrite, now);
}

// A level n protects 2^(n-1) sectors from the top of the flash, or from the bottom.
bool EpcqFlash::Protected(uint64_t sector) const {
    const uint32_t protection = status_[PROTECTION];
    const uint32_t level = protection & PROTECT_LEVEL;
    if (level == 0) return false;
    // Level 4 gives 1 << 3 = 8 sectors: 504..511 from the top, 0..7 from the bottom. Level 10
    // covers all 512, and the minimum caps anything higher.
    const uint64_t count = std::min<uint64_t>(uint64_t{1} << (level - 1), SECTORS);
    return (protection & PROTECT_BOTTOM) ? sector < count : sector >= SECTORS - count;
}

void EpcqFlash::EraseSector(uint32_t sector) {
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    if (!TakeWriteEnable(now)) return;
    // The write enable is already spent here, so a refused erase needs a new one before a retry.
    // The flash does not become busy. The range test comes first because the sector indexes the
    // cells and the erase counts below.
    if (sector >= SECTORS || Protected(sector)) {
        ++refused_;
        return;
    }
    EraseCells(sector);
    ++sectorErases_[sector];
    StartBusy(EpcqOperation::SectorErase, now);
}

// Zero cells are erased content. Dropping the pages of memory gives them back as zeros; a file's
// pages are cleared, as dropping them would read the file again.
void EpcqFlash::EraseCells(uint64_t sector) {
    uint32_t* first = cells_ + sector * SECTOR_WORDS;
    if (inFile_) {
        std::memset(first, 0, SECTOR_WORDS * sizeof(uint32_t));
    } else {
        madvise(first, SECTOR_WORDS * sizeof(uint32_t), MADV_DONTNEED);
    }
}

bool EpcqFlash::IsStuckWord(uint64_t index) const {
    return std::find(stuckWords_.begin(), stuckWords_.end(), index) != stuckWords_.end();
}

// Programming can only turn ones into zeros: the cells (the complement) only gain bits.
void EpcqFlash::Program(uint64_t index, uint32_t value, uint32_t mask) {
    std::lock_guard lock(mutex_);
    // An index past the end returns before the write enable is taken, so it is neither spent nor
    // counted as refused. Programming has no busy time, but each word needs its own write enable.
    if (index >= WORDS || !TakeWriteEnable(Clock::now())) return;
    if (Protected(index / SECTOR_WORDS)) {
        ++refused_;
        return;
    }
    // Value 0x0F with mask 0xFF clears 0xF0, so an erased word then reads 0xFFFFFF0F. Bits outside
    // the mask are untouched.
    const uint32_t clears = ~value & mask;
    if (IsStuckWord(index)) {
        // The fault fires only when the write would have changed the word; one that clears no
        // further bit looks the same as on a good cell.
        if (clears & ~cells_[index]) faults_.Fire(BoardFault::EpcqWordStuck);
        return;
    }
    cells_[index] |= clears;
}

uint32_t EpcqFlash::Read(uint64_t index) const {
    std::lock_guard lock(mutex_);
    // Reads are answered even while the flash is busy.
    return index < WORDS ? ~cells_[index] : ERASED;
}

void EpcqFlash::SetTimes(Duration statusWrite, Duration sectorErase) {
    std::lock_guard lock(mutex_);
    statusWrite_ = statusWrite;
    sectorErase_ = sectorErase;
}

uint32_t EpcqFlash::Protection() const {
    std::lock_guard lock(mutex_);
    return status_[PROTECTION];
}

void EpcqFlash::SetProtection(uint32_t protection) {
    std::lock_guard lock(mutex_);
    status_[PROTECTION] = protection & PROTECT_MASK;
}

void EpcqFlash::Load(uint64_t index, std::span<const uint32_t> words) {
    // Comparing with the room left, after checking the index, avoids a sum that could wrap. An
    // empty span at the very end is accepted.
    if (index > WORDS || words.size() > WORDS - index) {
        throw std::out_of_range("sim: words beyond the EPCQ flash");
    }
    std::lock_guard lock(mutex_);
    // Replaces whole words, so unlike Program it can also turn zeros back into ones.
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
    // Leaves the stuck state idle at once, whichever operation caused it. An operation that is
    // merely running keeps its remaining time.
    if (stuck_) busyUntil_ = Clock::now();
    stuck_ = false;
    stuckFrom_[Index(operation)] = from;
    // The count restarts, so `from` is relative to this call.
    started_[Index(operation)] = 0;
}

void EpcqFlash::SetWordStuck(uint64_t index, bool stuck) {
    if (index >= WORDS) throw std::out_of_range("sim: word beyond the EPCQ flash");
    std::lock_guard lock(mutex_);
    // Removing first keeps each index listed at most once, and is all that clearing the fault
    // needs.
    stuckWords_.erase(std::remove(stuckWords_.begin(), stuckWords_.end(), index),
                      stuckWords_.end());
    if (stuck) stuckWords_.push_back(index);
}

}  // namespace sim
