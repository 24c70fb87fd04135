#pragma once

#include <cstdint>

namespace sim {

// The model of one IP core behind a register window of a BAR. The board routes every trapped
// access inside [Base, Base + Size) to it, with offsets relative to the window. Read and Write
// run on the host thread that made the access (inside the fault handler), so they must not
// allocate and must not wait for the interrupt thread.
class Core {
public:
    Core(uint32_t bar, uint64_t base, uint64_t size) : bar_(bar), base_(base), size_(size) {}
    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;
    virtual ~Core() = default;

    uint32_t Bar() const { return bar_; }
    uint64_t Base() const { return base_; }
    uint64_t Size() const { return size_; }
    bool Contains(uint32_t bar, uint64_t offset) const {
        return bar == bar_ && offset >= base_ && offset - base_ < size_;
    }

    // A host access of `width` bytes (4, or 2) at `offset`, aligned to its width.
    virtual uint32_t Read(uint64_t offset, unsigned width) = 0;
    virtual void Write(uint64_t offset, uint32_t value, unsigned width) = 0;
    // What a 32-bit read at `offset` would give, without its side effects.
    virtual uint32_t Peek(uint64_t offset) const = 0;
    // Sets the register at `offset` as the hardware would hold it, bypassing access rules.
    virtual void Poke(uint64_t offset, uint32_t value) = 0;

private:
    const uint32_t bar_;
    const uint64_t base_;
    const uint64_t size_;
};

}  // namespace sim
