#include "sim/bus/MmioInstruction.h"

namespace sim {

namespace {

constexpr uint8_t OPERAND_SIZE_PREFIX = 0x66;  // 16-bit operands
constexpr uint8_t REX_MASK = 0xF0;
constexpr uint8_t REX = 0x40;
constexpr uint8_t REX_W = 0x08;  // 64-bit operand
constexpr uint8_t REX_R = 0x04;  // extends ModRM.reg to r8..r15
constexpr uint8_t OPCODE_LOAD = 0x8B;
constexpr uint8_t OPCODE_STORE = 0x89;
constexpr uint8_t OPCODE_STORE_IMMEDIATE = 0xC7;
constexpr uint8_t OPCODE_ESCAPE = 0x0F;
constexpr uint8_t OPCODE_MOVZX_WORD = 0xB7;  // after the escape byte

constexpr uint8_t MOD_REGISTER = 3;     // ModRM.mod: register operand, no memory access
constexpr uint8_t RM_SIB = 4;           // ModRM.rm: a SIB byte follows
constexpr uint8_t RM_DISP32 = 5;        // ModRM.rm with mod 0: RIP-relative disp32
constexpr uint8_t SIB_BASE_DISP32 = 5;  // SIB.base with mod 0: no base, disp32

// Reads the instruction byte by byte so that nothing past its end is touched.
class Reader {
public:
    Reader(const uint8_t* code, size_t available) : code_(code), available_(available) {}
    bool Next(uint8_t* byte) {
        if (position_ >= available_ || position_ >= MAX_INSTRUCTION_LENGTH) return false;
        *byte = code_[position_++];
        return true;
    }
    bool Skip(size_t count) {
        uint8_t ignored;
        for (size_t i = 0; i < count; ++i) {
            if (!Next(&ignored)) return false;
        }
        return true;
    }
    size_t Position() const { return position_; }

private:
    const uint8_t* code_;
    size_t available_;
    size_t position_ = 0;
};

// Steps over ModRM's SIB byte and displacement. False for a register operand.
bool SkipMemoryOperand(Reader& reader, uint8_t modrm) {
    const uint8_t mod = modrm >> 6;
    const uint8_t rm = modrm & 7;
    if (mod == MOD_REGISTER) return false;
    size_t displacement = mod == 1 ? 1 : mod == 2 ? 4 : 0;
    if (rm == RM_SIB) {
        uint8_t sib;
        if (!reader.Next(&sib)) return false;
        if (mod == 0 && (sib & 7) == SIB_BASE_DISP32) displacement = 4;
    } else if (mod == 0 && rm == RM_DISP32) {
        displacement = 4;
    }
    return reader.Skip(displacement);
}

bool ReadImmediate(Reader& reader, unsigned width, uint32_t* value) {
    *value = 0;
    for (unsigned i = 0; i < width; ++i) {
        uint8_t byte;
        if (!reader.Next(&byte)) return false;
        *value |= static_cast<uint32_t>(byte) << (8 * i);
    }
    return true;
}

}  // namespace

bool DecodeMmioInstruction(const uint8_t* code, size_t available, MmioInstruction* out) {
    Reader reader(code, available);
    uint8_t byte;
    if (!reader.Next(&byte)) return false;
    bool wordOperand = false;
    if (byte == OPERAND_SIZE_PREFIX) {
        wordOperand = true;
        if (!reader.Next(&byte)) return false;
    }
    uint8_t rex = 0;
    if ((byte & REX_MASK) == REX) {
        rex = byte;
        if (!reader.Next(&byte)) return false;
    }
    MmioInstruction decoded{};
    bool movzx = false;
    if (byte == OPCODE_LOAD) {
        decoded.kind = MmioInstruction::Kind::Load;
    } else if (byte == OPCODE_STORE) {
        decoded.kind = MmioInstruction::Kind::Store;
    } else if (byte == OPCODE_STORE_IMMEDIATE) {
        decoded.kind = MmioInstruction::Kind::StoreImmediate;
    } else if (byte == OPCODE_ESCAPE && reader.Next(&byte) && byte == OPCODE_MOVZX_WORD) {
        decoded.kind = MmioInstruction::Kind::Load;
        movzx = true;
    } else {
        return false;
    }
    // 64-bit moves never reach a BAR; movzx takes its width from the opcode, and its 16-bit
    // destination form is not emitted for register reads.
    if ((rex & REX_W) && !movzx) return false;
    if (movzx && wordOperand) return false;
    decoded.width = (movzx || wordOperand) ? 2 : 4;
    decoded.zeroExtend =
        decoded.kind == MmioInstruction::Kind::Load && (movzx || decoded.width == 4);

    uint8_t modrm;
    if (!reader.Next(&modrm)) return false;
    const uint8_t regField = (modrm >> 3) & 7;
    if (decoded.kind == MmioInstruction::Kind::StoreImmediate && regField != 0) return false;
    decoded.reg = regField | ((rex & REX_R) ? 8 : 0);
    if (!SkipMemoryOperand(reader, modrm)) return false;
    if (decoded.kind == MmioInstruction::Kind::StoreImmediate &&
        !ReadImmediate(reader, decoded.width, &decoded.immediate)) {
        return false;
    }
    decoded.length = static_cast<uint8_t>(reader.Position());
    *out = decoded;
    return true;
}

}  // namespace sim
