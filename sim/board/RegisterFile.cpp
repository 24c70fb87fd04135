/*
 * Carries out host and model accesses to a table of registers: find the row, select the byte
 * lanes, change the value, run the hook. The public calls and the hooks they make run under one
 * mutex that is not recursive. Hooks therefore use Stored and Store, while Get and Set take the
 * lock themselves and must not be called from a hook.
 */
#include "sim/board/RegisterFile.h"

#include "sim/board/RegisterLanes.h"

namespace sim {

namespace {

// The lanes of a register that an access of `width` bytes at `offset` reaches.
uint32_t LanesOf(uint64_t offset, unsigned width) {
    return LaneMask(width) << LaneShift(offset);
}

}  // namespace

RegisterFile::RegisterFile(uint32_t bar, uint64_t base, uint64_t size,
                           std::span<const RegisterRow> table)
    : Core(bar, base, size) {
    // Rows are copied, so the caller's table need not outlive the core.
    for (const RegisterRow& row : table) registers_.push_back({row, row.reset});
}

uint32_t RegisterFile::Read(uint64_t offset, unsigned width) {
    std::lock_guard lock(mutex_);
    const Register* r = Find(RegisterOf(offset));
    if (r == nullptr) return 0;
    // The value is taken before AfterRead runs, so a side effect such as a FIFO pop cannot change
    // what this read returns.
    const uint32_t value = OnRead(r->row.offset, r->value);
    AfterRead(r->row.offset);
    return (value & LanesOf(offset, width)) >> LaneShift(offset);
}

void RegisterFile::Write(uint64_t offset, uint32_t value, unsigned width) {
    std::lock_guard lock(mutex_);
    Register* r = Find(RegisterOf(offset));
    if (r == nullptr) return;
    const uint32_t lanes = LanesOf(offset, width);
    // A 2-byte write of 0x0003 at offset 6 reaches register 4 with lanes 0xFFFF0000 and becomes
    // 0x00030000; the low half keeps its value.
    const uint32_t written = (value << LaneShift(offset)) & lanes;
    const uint32_t stores = r->row.writable & lanes;
    r->value = (r->value & ~stores) | (written & stores);
    // Clearing comes after storing, so a bit that is both writable and clear-on-one ends as 0 when
    // a 1 is written.
    r->value &= ~(written & r->row.clearOnOne);
    // The hook sees the bits as written, read-only ones included, and must mask them itself if
    // they matter.
    OnWrite(r->row.offset, written, lanes);
}

uint32_t RegisterFile::Peek(uint64_t offset) const {
    std::lock_guard lock(mutex_);
    const Register* r = Find(RegisterOf(offset));
    return r == nullptr ? 0 : OnRead(r->row.offset, r->value);
}

void RegisterFile::Poke(uint64_t offset, uint32_t value) {
    std::lock_guard lock(mutex_);
    if (Register* r = Find(RegisterOf(offset))) r->value = value;
}

// No hook runs here, so state that a derived model keeps outside the table is not reset.
void RegisterFile::Reset() {
    std::lock_guard lock(mutex_);
    for (Register& r : registers_) r.value = r.row.reset;
}

uint32_t RegisterFile::Stored(uint32_t reg) const {
    const Register* r = Find(reg);
    return r == nullptr ? 0 : r->value;
}

void RegisterFile::Store(uint32_t reg, uint32_t value) {
    if (Register* r = Find(reg)) r->value = value;
}

uint32_t RegisterFile::Get(uint32_t reg) const {
    std::lock_guard lock(mutex_);
    return Stored(reg);
}

void RegisterFile::Set(uint32_t reg, uint32_t value) {
    std::lock_guard lock(mutex_);
    Store(reg, value);
}

RegisterFile::Register* RegisterFile::Find(uint32_t reg) {
    for (Register& r : registers_) {
        if (r.row.offset == reg) return &r;
    }
    return nullptr;
}

const RegisterFile::Register* RegisterFile::Find(uint32_t reg) const {
    for (const Register& r : registers_) {
        if (r.row.offset == reg) return &r;
    }
    return nullptr;
}

}  // namespace sim
