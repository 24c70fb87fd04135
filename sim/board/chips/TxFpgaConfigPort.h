#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <vector>

#include "sim/board/WordLog.h"
#include "sim/board/cores/SPISlave.h"

namespace sim {

class FaultRecord;

// The slave SPI configuration port of a TX FPGA, behind one select line of its SPI master. A
// command is one frame of bytes while the select line is active: an opcode, three operand bytes,
// then data in or out. The port answers the small FPGAs' configuration command set: read ID
// (0xE0), enable configuration (0xC6), erase (0x0E; operand bit 0x04 the configuration flash),
// check busy (0xF0; bit 7), read status (0x3C; 32 bits), init address (0x46), program page
// (0x70; 16 bytes), read page (0x73; 16 bytes a page, address advancing), program done (0x5E),
// disable (0x26) and refresh (0x79). Erase, program and done need configuration enabled and the
// flash idle; otherwise they are ignored, so that a wrong sequence shows in the read-back. The
// flash reads 0xFF when erased and programming only clears bits. A refresh loads the flash into
// the FPGA when the done bit is programmed.
class TxFpgaConfigPort : public SPISlave {
public:
    using Duration = std::chrono::nanoseconds;

    static constexpr size_t PAGE_BYTES = 16;
    static constexpr size_t PAGES = 2048;
    static constexpr uint32_t ID_CODE = 0x012B9043;
    static constexpr size_t LOG_CAPACITY = size_t{1} << 16;
    // Status register bits.
    static constexpr uint32_t STATUS_DONE = 1u << 8;
    static constexpr uint32_t STATUS_ENABLED = 1u << 9;  // configuration mode
    static constexpr uint32_t STATUS_BUSY = 1u << 12;

    explicit TxFpgaConfigPort(FaultRecord& faults);

    uint32_t Exchange(uint32_t word, TimePoint at) override;
    void Deselect(TimePoint at) override;

    void SetTimes(Duration erase, Duration pageProgram);
    std::vector<uint8_t> Flash() const;
    bool Done() const;
    uint32_t Loads() const;  // refreshes that found the done bit programmed
    // Every command received, oldest first: opcode in bits 31..24, operands below.
    std::vector<uint32_t> Commands() const;
    // Faults: the flash never leaves busy; one page reads back with bit 0 of its first byte
    // inverted (-1: none).
    void SetStuckBusy(bool stuck);
    void SetBadPage(int64_t page);

private:
    static constexpr size_t HEADER_BYTES = 4;

    uint8_t Answer(size_t index, TimePoint at);
    bool Busy(TimePoint at);
    uint32_t Status(TimePoint at);
    uint8_t ReadByte(uint64_t byte);
    void Execute(TimePoint at);
    void ProgramPage();

    FaultRecord& faults_;
    mutable std::mutex mutex_;
    std::vector<uint8_t> flash_;
    std::array<uint8_t, HEADER_BYTES + PAGE_BYTES> frame_{};
    uint64_t frameLength_ = 0;
    uint64_t address_ = 0;  // page
    bool enabled_ = false;
    bool done_ = false;
    uint32_t loads_ = 0;
    TimePoint busyUntil_{};
    Duration erase_;
    Duration pageProgram_;
    bool stuckBusy_ = false;
    int64_t badPage_ = -1;
    WordLog commands_{LOG_CAPACITY};
};

}  // namespace sim
