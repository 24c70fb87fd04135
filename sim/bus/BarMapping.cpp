#include "sim/bus/BarMapping.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <system_error>

#include "sim/bus/TrapHandler.h"

namespace sim {

namespace {

[[noreturn]] void Fail(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), "sim: " + what);
}

}  // namespace

// Both views share one memory object, so what the host stores the models read at once. Its
// pages are only allocated when touched: the flash window and most tables never are.
BarMapping::BarMapping(BoardModel& board, uint32_t bar, uint64_t size, uint8_t* host)
    : board_(board), bar_(bar), size_(size), registerPages_(size / PAGE_SIZE, false) {
    const std::string name = "sim BAR " + std::to_string(bar);
    memory_ = memfd_create(name.c_str(), MFD_CLOEXEC);
    if (memory_ < 0) Fail("cannot create the memory of " + name);
    if (ftruncate(memory_, static_cast<off_t>(size)) != 0)
        Fail("cannot size the memory of " + name);
    void* base = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, memory_, 0);
    if (base == MAP_FAILED) Fail("cannot map " + name);
    base_ = static_cast<uint8_t*>(base);
    if (mmap(host, size, PROT_NONE, MAP_SHARED | MAP_FIXED, memory_, 0) == MAP_FAILED) {
        Fail("cannot map the host view of " + name);
    }
    host_ = host;
}

// The host's view stays where it is: the board's slot is retired as a whole (HostWindowSpace).
BarMapping::~BarMapping() {
    if (sealed_) TrapHandler::Unregister(this);
    if (base_ != nullptr) munmap(base_, size_);
    if (memory_ >= 0) close(memory_);
}

void BarMapping::ClaimRegisters(uint64_t offset, uint64_t length) {
    if (sealed_ || length == 0 || offset >= size_ || length > size_ - offset) {
        throw std::logic_error("sim: register window outside its BAR or claimed after sealing");
    }
    for (uint64_t page = offset / PAGE_SIZE; page <= (offset + length - 1) / PAGE_SIZE; ++page) {
        registerPages_[page] = true;
    }
}

void BarMapping::Seal() {
    TrapHandler::Register(this);
    sealed_ = true;
}

bool BarMapping::IsRegisterPage(uint64_t offset) const {
    return offset < size_ && registerPages_[offset / PAGE_SIZE];
}

void BarMapping::Protect(uint64_t offset, uint64_t length, int protection) {
    if (mprotect(host_ + offset, length, protection) != 0) Fail("cannot protect the host view");
}

// Memory pages become accessible run by run; register pages stay trapped.
void BarMapping::OpenHostView() {
    const size_t pages = registerPages_.size();
    for (size_t page = 0; page < pages;) {
        size_t end = page;
        while (end < pages && !registerPages_[end]) ++end;
        if (end > page) Protect(page * PAGE_SIZE, (end - page) * PAGE_SIZE, PROT_READ | PROT_WRITE);
        page = end + 1;
    }
    closed_.store(false, std::memory_order_release);
}

// Refused first, inaccessible next: an access racing the close either completes or is refused.
void BarMapping::CloseHostView() {
    closed_.store(true, std::memory_order_release);
    Protect(0, size_, PROT_NONE);
}

}  // namespace sim
