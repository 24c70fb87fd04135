#pragma once

#include <cstdint>

namespace kaldo {

class PCIDeviceBase;

// A component's window onto one BAR at a fixed byte offset. Every access is one aligned load or
// store of exactly the width named, performed where the code performs it: the accessors are plain
// `mov` instructions that the compiler may not cache, merge, reorder or drop.
class RegisterBlock {
public:
    RegisterBlock(PCIDeviceBase* device, unsigned bar, uint64_t offset);

    uint32_t Read(uint64_t reg) const { return Load32(address + reg); }
    void Write(uint64_t reg, uint32_t value) const { Store32(address + reg, value); }
    // The one 16-bit access of the board: a sample store into the TGC sample memory.
    void Write16(uint64_t reg, uint16_t value) const { Store16(address + reg, value); }

    // Read-modify-write: the bits of `mask` take the value of `bits`, the others stay.
    void Update(uint64_t reg, uint32_t mask, uint32_t bits) const {
        Write(reg, (Read(reg) & ~mask) | (bits & mask));
    }
    void SetBits(uint64_t reg, uint32_t bits) const { Write(reg, Read(reg) | bits); }
    void ClearBits(uint64_t reg, uint32_t bits) const { Write(reg, Read(reg) & ~bits); }

    PCIDeviceBase* Device() const { return device; }
    uint64_t Offset() const { return offset; }
    uint64_t Address() const { return address; }

private:
    static uint32_t Load32(uint64_t at) {
        uint32_t value;
        asm volatile("movl (%1), %0" : "=r"(value) : "r"(at) : "memory");
        return value;
    }
    static void Store32(uint64_t at, uint32_t value) {
        asm volatile("movl %0, (%1)" : : "r"(value), "r"(at) : "memory");
    }
    static void Store16(uint64_t at, uint16_t value) {
        asm volatile("movw %0, (%1)" : : "r"(value), "r"(at) : "memory");
    }

    PCIDeviceBase* device;
    uint64_t offset;
    uint64_t address;
};

}  // namespace kaldo
