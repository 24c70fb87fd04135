/*
 * Reserves anonymous host memory for one BAR and divides it into plain memory pages and pages that
 * fault on access. The constructor maps everything readable and writable, ClaimRegisters only
 * marks pages, and Seal then takes access away from the marked ones and registers the mapping with
 * TrapHandler. Claims made after Seal throw.
 */
#include "sim/BarMapping.h"

#include <sys/mman.h>

#include <stdexcept>
#include <string>
#include <system_error>

#include "sim/TrapHandler.h"

namespace sim {

BarMapping::BarMapping(BoardModel& board, uint32_t bar, uint64_t size)
    : board_(board), bar_(bar), size_(size), registerPages_(size / PAGE_SIZE, false) {
    // NORESERVE: the flash window and DDR-backed tables are large and mostly never touched.
    void* base = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (base == MAP_FAILED) {
        throw std::system_error(errno, std::generic_category(),
                                "sim: cannot map BAR " + std::to_string(bar));
    }
    base_ = static_cast<uint8_t*>(base);
}

BarMapping::~BarMapping() {
    // Unregistered before the unmap, so the handler never holds a mapping whose memory is gone.
    if (sealed_) TrapHandler::Unregister(this);
    munmap(base_, size_);
}

void BarMapping::ClaimRegisters(uint64_t offset, uint64_t length) {
    // Comparing with size_ - offset avoids an overflow in offset + length.
    if (sealed_ || length == 0 || offset >= size_ || length > size_ - offset) {
        throw std::logic_error("sim: register window outside its BAR or claimed after sealing");
    }
    // Offset 0x1FF0 with length 0x20 ends at 0x200F and so marks pages 1 and 2.
    for (uint64_t page = offset / PAGE_SIZE; page <= (offset + length - 1) / PAGE_SIZE; ++page) {
        registerPages_[page] = true;
    }
}

void BarMapping::Seal() {
    for (size_t page = 0; page < registerPages_.size(); ++page) {
        if (registerPages_[page] && mprotect(base_ + page * PAGE_SIZE, PAGE_SIZE, PROT_NONE) != 0) {
            throw std::system_error(errno, std::generic_category(), "sim: cannot protect a page");
        }
    }
    TrapHandler::Register(this);
    sealed_ = true;
}

bool BarMapping::IsRegisterPage(uint64_t offset) const {
    return offset < size_ && registerPages_[offset / PAGE_SIZE];
}

}  // namespace sim
