#pragma once

// Decoding of the instructions that reach a trapped register page: the MOV forms a compiler emits
// for volatile 16- and 32-bit accesses, and movzwl.

#include <cstddef>
#include <cstdint>

#include "sim/bus/SimExport.h"

namespace sim {

struct MmioInstruction {
    enum class Kind : uint8_t { Load, Store, StoreImmediate };
    Kind kind;
    uint8_t width;    // bytes moved: 2 or 4
    uint8_t reg;      // register operand: 0..15 = rax, rcx, rdx, rbx, rsp, rbp, rsi, rdi, r8..r15
    bool zeroExtend;  // a load that clears the register above the bytes moved
    uint32_t immediate;  // value of a store-immediate
    uint8_t length;      // bytes of the whole instruction
};

// Longest x86 instruction.
constexpr size_t MAX_INSTRUCTION_LENGTH = 15;

// Decodes the instruction at `code`, reading no byte past the instruction itself nor past
// `available`. Accepts `8b /r` (load), `89 /r` (store), `c7 /0` (store immediate) with an optional
// `66` (16-bit) and REX prefix, and `0f b7 /r` (16-bit load, zero-extended), with any memory ModRM,
// SIB and displacement including RIP-relative. Returns false for anything else: 8- and 64-bit
// moves, register operands, other opcodes and prefixes.
SIM_EXPORT bool DecodeMmioInstruction(const uint8_t* code, size_t available, MmioInstruction* out);

}  // namespace sim
