#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "sim/board/BoardFault.h"
#include "sim/board/Core.h"
#include "sim/board/i2c/AvalonBus.h"

namespace sim {

class FaultRecord;

// The on-chip flash of an FPGA and its Avalon controller: a data window through which every
// 32-bit flash word is read and programmed, and two control/status registers (status at 0x0,
// control at 0x4 of their own window).
//
// Flash cells behave as flash does: an erase sets every word of a sector to 0xFFFFFFFF, a write
// only clears bits (the word becomes old AND new), so a word written twice without an erase in
// between holds the AND of both. Each sector has a write-protection bit in control bits 27..23
// (bit 23 for sector 1), all set at power-up: erasing or writing a protected sector fails (its
// success bit stays clear) and changes nothing. Writing a sector number (1..N) into control bits
// 22..20 starts its erase; the controller takes the number as a command and the field reads 111
// (no erase) again.
//
// Status bits 1..0 read the operation in progress (1 erase, 2 write, 3 read) for its busy time;
// bits 2, 3 and 4 tell whether the last read, write and erase succeeded: each is cleared when its
// operation starts and set at its end if it succeeded. An operation asked for while another runs
// is refused: a write changes nothing, a read returns 0xFFFFFFFF, and their success bit stays
// clear.
class OnChipFlash {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr uint64_t CSR_WINDOW = 0x8;
    static constexpr uint32_t ERASED = 0xFFFFFFFF;

    struct Times {
        Clock::duration erase = std::chrono::milliseconds(150);  // one sector
        Clock::duration write = std::chrono::microseconds(300);  // one word
        Clock::duration read = std::chrono::microseconds(1);     // one word
    };

    // Sectors numbered from 1, each `pages` pages of `pageBytes`, one after the other from byte 0.
    // Every word starts as `initial(word index)`.
    OnChipFlash(uint32_t pageBytes, std::span<const uint32_t> sectorPages,
                uint32_t (*initial)(uint32_t), FaultRecord& faults);

    // The two Avalon windows, each a core at its base on the FPGA's bus.
    class Csr;
    class Data;

    uint64_t Bytes() const { return words_.size() * sizeof(uint32_t); }
    void SetTimes(const Times& times);
    void SetBusyStuck(bool stuck);  // fires BackplaneFlashBusyStuck when the host reads status

    // Set-up and inspection, without the rules and times of the cells.
    std::vector<uint32_t> Words(uint32_t first, uint32_t count) const;
    void Program(uint32_t first, std::span<const uint32_t> words);
    uint32_t Control() const;

private:
    enum class Operation : uint32_t { None = 0, Erase = 1, Write = 2, Read = 3 };

    static uint32_t ResultBit(Operation operation);  // its success bit in the status
    uint32_t ReadStatus();
    uint32_t StatusNow(Clock::time_point now) const;
    void WriteControl(uint32_t value);
    uint32_t ReadWord(uint32_t index);
    void WriteWord(uint32_t index, uint32_t value);

    void Settle(Clock::time_point now);
    bool Busy(Clock::time_point now) const;
    void Begin(Operation operation, bool succeeds, Clock::duration time, Clock::time_point now);
    unsigned SectorOf(uint32_t index) const;  // 0 outside the flash
    bool Protected(unsigned sector) const;
    void EraseSector(unsigned sector, Clock::time_point now);

    FaultRecord& faults_;
    const uint32_t wordsPerPage_;
    std::vector<uint32_t> firstWords_;  // first word of each sector, then the end of the flash
    mutable std::mutex mutex_;
    std::vector<uint32_t> words_;
    uint32_t control_;
    uint32_t results_ = 0;  // status bits 4..2 as they stand between operations
    Operation running_ = Operation::None;
    bool succeeds_ = false;
    Clock::time_point end_{};
    Times times_;
    bool busyStuck_ = false;
};

// Status (0x0) and control (0x4).
class OnChipFlash::Csr : public Core {
public:
    Csr(OnChipFlash& flash, uint64_t base)
        : Core(AvalonBus::BAR, base, CSR_WINDOW), flash_(flash) {}
    uint32_t Read(uint64_t offset, unsigned width) override;
    void Write(uint64_t offset, uint32_t value, unsigned width) override;
    uint32_t Peek(uint64_t offset) const override;
    void Poke(uint64_t, uint32_t) override {}

private:
    OnChipFlash& flash_;
};

// Flash word i at byte 4 i.
class OnChipFlash::Data : public Core {
public:
    Data(OnChipFlash& flash, uint64_t base)
        : Core(AvalonBus::BAR, base, flash.Bytes()), flash_(flash) {}
    uint32_t Read(uint64_t offset, unsigned width) override;
    void Write(uint64_t offset, uint32_t value, unsigned width) override;
    uint32_t Peek(uint64_t offset) const override;
    void Poke(uint64_t offset, uint32_t value) override;

private:
    OnChipFlash& flash_;
};

}  // namespace sim
