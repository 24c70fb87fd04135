/*
 * Checks the decoder that turns the machine code of a register access into its kind, width,
 * register, immediate and length. Encodings are written as hex text, which one helper turns into
 * bytes for the decoder. One table pairs accepted encodings with every expected field, and each of
 * them is decoded again with its last byte cut off. A second table holds encodings that must be
 * refused, and a separate test puts other bytes behind a valid instruction.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "sim/bus/MmioInstruction.h"

namespace {

using sim::DecodeMmioInstruction;
using sim::MmioInstruction;
using Kind = MmioInstruction::Kind;

std::vector<uint8_t> Bytes(const std::string& hex) {
    std::istringstream in(hex);
    std::vector<uint8_t> bytes;
    // Extraction straight into a uint8_t would read single characters, '8' and then 'b', so each
    // pair goes through an unsigned first. The loop ends at the end of the text or at the first
    // item that is not hex.
    unsigned byte;
    while (in >> std::hex >> byte) bytes.push_back(static_cast<uint8_t>(byte));
    return bytes;
}

struct Accepted {
    const char* text;  // AT&T form
    const char* bytes;
    Kind kind;
    // Bytes moved on the bus, not the size of the register: movzwq fills a 64-bit register but has
    // width 2.
    uint8_t width;
    // The ModRM reg field plus 8 when REX.R is set: "44 8b 07" has field 0 and gives 8. Immediate
    // stores name no register and expect 0.
    uint8_t reg;
    // True where the load clears the rest of the 64-bit register, as 32-bit loads and movzw do. A
    // plain 16-bit mov keeps the upper bits, so it expects false, as stores do.
    bool zeroExtend;
    uint32_t immediate;
};

// The addressing forms vary because they decide the length: "8b 07" has no displacement, "8b 4f
// 04" has one byte of it and "8b 97 ..." has four. A base of %r12 forces a SIB byte, and %r13
// needs a displacement even when it is zero. Immediates are little-endian, so 78 56 34 12 expects
// 0x12345678.
const Accepted ACCEPTED[] = {
    {"mov (%rdi),%eax", "8b 07", Kind::Load, 4, 0, true, 0},
    {"mov 0x4(%rdi),%ecx", "8b 4f 04", Kind::Load, 4, 1, true, 0},
    {"mov 0x100(%rdi),%edx", "8b 97 00 01 00 00", Kind::Load, 4, 2, true, 0},
    {"mov (%rdi),%r8d", "44 8b 07", Kind::Load, 4, 8, true, 0},
    {"mov (%r12),%r15d", "45 8b 3c 24", Kind::Load, 4, 15, true, 0},
    {"mov 0x0(%r13),%eax", "41 8b 45 00", Kind::Load, 4, 0, true, 0},
    {"mov (%rsi,%rcx,4),%esp", "8b 24 8e", Kind::Load, 4, 4, true, 0},
    {"mov 0x2000(,%rax,1),%ebp", "8b 2c 05 00 20 00 00", Kind::Load, 4, 5, true, 0},
    {"mov 0x2000,%eax (SIB, no base)", "8b 04 25 00 20 00 00", Kind::Load, 4, 0, true, 0},
    {"mov 0x12345678(%rip),%esi", "8b 35 78 56 34 12", Kind::Load, 4, 6, true, 0},
    {"mov %ebx,(%rsi)", "89 1e", Kind::Store, 4, 3, false, 0},
    {"mov %r13d,0x8(%rsp)", "44 89 6c 24 08", Kind::Store, 4, 13, false, 0},
    {"mov %edi,-0x80(%r9,%r10,8)", "43 89 7c d1 80", Kind::Store, 4, 7, false, 0},
    {"mov %ax,(%rdi)", "66 89 07", Kind::Store, 2, 0, false, 0},
    {"mov %r9w,(%rdi)", "66 44 89 0f", Kind::Store, 2, 9, false, 0},
    {"mov (%rdi),%dx", "66 8b 17", Kind::Load, 2, 2, false, 0},
    {"movzwl (%rdi),%eax", "0f b7 07", Kind::Load, 2, 0, true, 0},
    {"movzwl 0x2(%rdi),%r8d", "44 0f b7 47 02", Kind::Load, 2, 8, true, 0},
    {"movzwq (%rdi),%rax", "48 0f b7 07", Kind::Load, 2, 0, true, 0},
    {"movl $0x12345678,(%rdi)", "c7 07 78 56 34 12", Kind::StoreImmediate, 4, 0, false, 0x12345678},
    {"movl $0x1,0x10(%r12)", "41 c7 44 24 10 01 00 00 00", Kind::StoreImmediate, 4, 0, false, 1},
    {"movw $0x1234,(%rdi)", "66 c7 07 34 12", Kind::StoreImmediate, 2, 0, false, 0x1234},
    {"movl $0xdeadbeef,0x10(%rip)", "c7 05 10 00 00 00 ef be ad de", Kind::StoreImmediate, 4, 0,
     false, 0xdeadbeef},
};

TEST(SimMmioInstruction, DecodesTheRegisterAccessForms) {
    for (const Accepted& c : ACCEPTED) {
        SCOPED_TRACE(c.text);
        const std::vector<uint8_t> code = Bytes(c.bytes);
        MmioInstruction decoded{};
        ASSERT_TRUE(DecodeMmioInstruction(code.data(), code.size(), &decoded));
        EXPECT_EQ(decoded.kind, c.kind);
        EXPECT_EQ(decoded.width, c.width);
        EXPECT_EQ(decoded.reg, c.reg);
        EXPECT_EQ(decoded.zeroExtend, c.zeroExtend);
        EXPECT_EQ(decoded.immediate, c.immediate);
        EXPECT_EQ(decoded.length, code.size());
        // The length is exact: one byte less is not an instruction.
        EXPECT_FALSE(DecodeMmioInstruction(code.data(), code.size() - 1, &decoded));
    }
}

TEST(SimMmioInstruction, IgnoresTheBytesThatFollow) {
    // The size given is the limit of what may be read, not the length of the instruction: five
    // bytes go in and two are used.
    const std::vector<uint8_t> code = Bytes("8b 07 c3 cc cc");
    MmioInstruction decoded{};
    ASSERT_TRUE(DecodeMmioInstruction(code.data(), code.size(), &decoded));
    EXPECT_EQ(decoded.length, 2);
}

TEST(SimMmioInstruction, RefusesEverythingElse) {
    // Some entries are valid instructions outside the supported set, such as 64-bit and 8-bit
    // moves. "8b c1" has ModRM mode 3, which names a register instead of memory. "44 66" puts REX
    // before another prefix, where the processor ignores it. The truncated ones end before the
    // bytes their opcode or ModRM calls for: "c7 07" needs four immediate bytes and gets two.
    const std::pair<const char*, const char*> refused[] = {
        {"mov (%rdi),%rax (64-bit)", "48 8b 07"},
        {"mov %rax,(%rdi) (64-bit)", "48 89 07"},
        {"movw with REX.W", "66 48 89 07"},
        {"mov %ecx,%eax (no memory)", "8b c1"},
        {"mov (%rdi),%al (8-bit)", "8a 07"},
        {"mov %al,(%rdi) (8-bit)", "88 07"},
        {"movzbl (%rdi),%eax", "0f b6 07"},
        {"movzww", "66 0f b7 07"},
        {"c7 with reg field 1", "c7 4f 04 00 00 00 00"},
        {"addl $1,(%rdi)", "83 07 01"},
        {"lock add %eax,(%rdi)", "f0 01 07"},
        {"REX before 66", "44 66 89 07"},
        {"truncated immediate", "c7 07 78 56"},
        {"truncated SIB", "8b 84"},
        {"truncated ModRM", "8b"},
        {"empty", ""},
    };
    for (const auto& [text, bytes] : refused) {
        SCOPED_TRACE(text);
        const std::vector<uint8_t> code = Bytes(bytes);
        MmioInstruction decoded{};
        EXPECT_FALSE(DecodeMmioInstruction(code.data(), code.size(), &decoded));
    }
}

}  // namespace
