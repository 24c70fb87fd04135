#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sim/bus/Page.h"

namespace sim {

class BoardModel;

// One BAR of a board: its memory, seen twice. The board's own view is always readable and
// writable; the models, Peek, Poke and Memory use it. The host's view, at a fixed address in the
// board's slot of the host address space, is what an open device handle maps: its 4 KiB pages
// are memory pages (plain read/write memory: tables and memories of the cores) or register pages
// (no access: every load and store faults and is emulated by the cores). While the device is
// closed every page of the host's view is inaccessible, and an access through it is refused.
class BarMapping {
public:
    // `host`: where the host's view goes, page aligned and reserved for it.
    BarMapping(BoardModel& board, uint32_t bar, uint64_t size, uint8_t* host);
    ~BarMapping();
    BarMapping(const BarMapping&) = delete;
    BarMapping& operator=(const BarMapping&) = delete;

    BoardModel& Board() const { return board_; }
    uint32_t Bar() const { return bar_; }
    uint8_t* Base() const { return base_; }  // the board's own view
    uint8_t* Host() const { return host_; }  // the host's view
    uint64_t Size() const { return size_; }
    bool Contains(uintptr_t address) const {  // in the host's view
        return address >= reinterpret_cast<uintptr_t>(host_) &&
               address - reinterpret_cast<uintptr_t>(host_) < size_;
    }

    // Before Seal: makes every page that [offset, offset + length) touches a register page.
    void ClaimRegisters(uint64_t offset, uint64_t length);
    // Lets the fault handler find this mapping. The host's view stays closed.
    void Seal();
    bool IsRegisterPage(uint64_t offset) const;

    // A device handle opens or closes the host's view: open, its memory pages are accessible;
    // closed, nothing is, and the fault handler refuses every access.
    void OpenHostView();
    void CloseHostView();
    bool HostViewClosed() const { return closed_.load(std::memory_order_acquire); }

private:
    void Protect(uint64_t offset, uint64_t length, int protection);

    BoardModel& board_;
    const uint32_t bar_;
    const uint64_t size_;
    int memory_ = -1;
    uint8_t* base_ = nullptr;
    uint8_t* host_ = nullptr;
    std::vector<bool> registerPages_;
    bool sealed_ = false;
    std::atomic<bool> closed_{true};
};

}  // namespace sim
