#pragma once

#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "sim/board/Core.h"

namespace sim {

// One 32-bit register of a core, as a row of the core's register table.
struct RegisterRow {
    uint32_t offset;          // byte offset in the core's window
    uint32_t reset;           // value after reset
    uint32_t writable;        // bits a host write stores; the others are read-only
    uint32_t clearOnOne = 0;  // bits that a written 1 clears (write-1-to-clear flags)
};

// A core built from its register table. Host reads give the stored value, passed through
// OnRead, then call AfterRead; host writes store the writable bits, clear the write-1-to-clear
// bits written as 1, then call OnWrite. Offsets that no row names read 0 and ignore writes. A
// 16-bit access reaches the half of the register it addresses. Hooks run under the core's lock,
// so they may change the core's own registers but must not call back into the core.
class RegisterFile : public Core {
public:
    RegisterFile(uint32_t bar, uint64_t base, uint64_t size, std::span<const RegisterRow> table);

    uint32_t Read(uint64_t offset, unsigned width) final;
    void Write(uint64_t offset, uint32_t value, unsigned width) final;
    uint32_t Peek(uint64_t offset) const final;
    void Poke(uint64_t offset, uint32_t value) final;
    void Reset();

protected:
    // The value the host reads from register `reg` holding `stored`. No side effects: Peek uses
    // it too.
    virtual uint32_t OnRead(uint32_t /*reg*/, uint32_t stored) const { return stored; }
    // After a host read of register `reg`: side effects of reading (a FIFO pop, say).
    virtual void AfterRead(uint32_t /*reg*/) {}
    // After a host write of `written` (only the bytes of `lanes` were written) to register `reg`.
    virtual void OnWrite(uint32_t /*reg*/, uint32_t /*written*/, uint32_t /*lanes*/) {}

    // Stored values for hooks, which run with the lock held.
    uint32_t Stored(uint32_t reg) const;
    void Store(uint32_t reg, uint32_t value);
    // The core's lock, for a model's own operations that read or change several things at once.
    std::unique_lock<std::mutex> Locked() const { return std::unique_lock(mutex_); }
    // Stored values for the model's own setters and getters, which take the lock.
    uint32_t Get(uint32_t reg) const;
    void Set(uint32_t reg, uint32_t value);

private:
    struct Register {
        RegisterRow row;
        uint32_t value;
    };
    Register* Find(uint32_t reg);
    const Register* Find(uint32_t reg) const;

    mutable std::mutex mutex_;
    std::vector<Register> registers_;
};

}  // namespace sim
