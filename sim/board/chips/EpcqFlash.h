#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "sim/board/EpcqOperation.h"

namespace sim {

class FaultRecord;

// The serial configuration flash behind the EPCQ controller: 32 MiB of NOR flash in 512 sectors
// of 64 KiB, non-volatile protection bits in its status register, and a write enable latch.
// Programming only clears bits; only a sector erase sets them again. Every erase, status write and
// word program needs the write enable latch, which it consumes; erases and programs in protected
// sectors, and anything but a status poll while an erase or status write runs, are ignored, as
// the chip ignores them. The controller holds the bus while a word is programmed, so programming
// shows no busy time. A new board's flash is erased and fully protected. Its cells and status
// register live in memory, or in a file (KeepIn) that keeps them across programs, as the chip
// keeps them across power cycles.
class EpcqFlash {
public:
    using Duration = std::chrono::nanoseconds;
    static constexpr uint64_t WORDS = 0x800000;
    static constexpr uint64_t SECTOR_WORDS = 0x4000;

    explicit EpcqFlash(FaultRecord& faults);
    ~EpcqFlash();
    EpcqFlash(const EpcqFlash&) = delete;
    EpcqFlash& operator=(const EpcqFlash&) = delete;

    // Commands of the controller, from the host's trapped accesses: no allocation here.
    bool Busy() const;
    void StatusPolled();  // a stuck busy that the host polls has fired
    void WriteEnable();
    void WriteStatus(uint32_t protection);
    void EraseSector(uint32_t sector);
    // Programs the bits of `mask` in word `index` (a partial store programs its byte lanes).
    void Program(uint64_t index, uint32_t value, uint32_t mask);
    uint32_t Read(uint64_t index) const;

    // The board's API.
    // From now on the cells and the protection are those kept in the file at `path`; a missing
    // or empty file is made as a new board's flash. std::runtime_error for a file that is no
    // flash of this size, or that cannot be opened or mapped.
    void KeepIn(const std::string& path);
    void SetTimes(Duration statusWrite, Duration sectorErase);
    uint32_t Protection() const;
    void SetProtection(uint32_t protection);
    // Stores words exactly as given, as a programmer at the factory would have left them.
    void Load(uint64_t index, std::span<const uint32_t> words);
    std::vector<uint32_t> Words(uint64_t index, uint64_t count) const;
    uint64_t SectorErases(uint32_t sector) const;
    uint64_t Refused() const;
    // From the `from`-th operation of that kind on (counted from now; 0: never), the flash stays
    // busy. Setting it again ends a stuck operation.
    void SetBusyStuck(EpcqOperation operation, uint32_t from);
    // Word `index` keeps its bits whatever is programmed (erasing still works).
    void SetWordStuck(uint64_t index, bool stuck);

private:
    using Clock = std::chrono::steady_clock;

    bool IdleLocked(Clock::time_point now) const;
    bool Protected(uint64_t sector) const;
    bool TakeWriteEnable(Clock::time_point now);
    void StartBusy(EpcqOperation operation, Clock::time_point now);
    bool IsStuckWord(uint64_t index) const;
    void EraseCells(uint64_t sector);

    FaultRecord& faults_;
    mutable std::mutex mutex_;
    // The cells hold the complement of the content, so that untouched (zero) memory reads erased;
    // the status register follows them (Layout in EpcqFlash.cpp).
    uint32_t* cells_;
    uint32_t* status_;
    bool inFile_ = false;
    bool writeEnabled_ = false;
    Clock::time_point busyUntil_{};
    bool stuck_ = false;
    Duration statusWrite_;
    Duration sectorErase_;
    std::array<uint32_t, 2> stuckFrom_{};
    std::array<uint32_t, 2> started_{};
    std::array<uint64_t, 512> sectorErases_{};
    uint64_t refused_ = 0;
    std::vector<uint64_t> stuckWords_;
};

}  // namespace sim
