#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sim/Page.h"

namespace sim {

class BoardModel;

// The host mapping of one BAR, made once when the board is created and kept for its life. Its
// 4 KiB pages are memory pages (plain read/write memory: tables and memories of the cores) or
// register pages (no access: every load and store faults and is emulated by the cores).
class BarMapping {
public:
    BarMapping(BoardModel& board, uint32_t bar, uint64_t size);
    ~BarMapping();
    BarMapping(const BarMapping&) = delete;
    BarMapping& operator=(const BarMapping&) = delete;

    BoardModel& Board() const { return board_; }
    uint32_t Bar() const { return bar_; }
    uint8_t* Base() const { return base_; }
    uint64_t Size() const { return size_; }
    bool Contains(uintptr_t address) const {
        return address >= reinterpret_cast<uintptr_t>(base_) &&
               address - reinterpret_cast<uintptr_t>(base_) < size_;
    }

    // Before Seal: makes every page that [offset, offset + length) touches a register page.
    void ClaimRegisters(uint64_t offset, uint64_t length);
    // Removes access from the register pages and lets the fault handler find this mapping.
    void Seal();
    bool IsRegisterPage(uint64_t offset) const;

private:
    BoardModel& board_;
    const uint32_t bar_;
    const uint64_t size_;
    uint8_t* base_;
    std::vector<bool> registerPages_;
    bool sealed_ = false;
};

}  // namespace sim
