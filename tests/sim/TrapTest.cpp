// Register pages trap and are emulated for every register operand and addressing form the
// compiler may pick; other faults reach whoever handled them before.

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

#include "SimTestSupport.h"
#include "module/PowerdownWatchdogRegisters.h"

namespace {

using namespace platform;
namespace map = kaldo::board;

// Bit 31 is set, so a load that sign-extended would return 0xFFFFFFFF89ABCDEF and be caught. The
// two halves differ, so a 16-bit access to the wrong one shows as well.
constexpr uint32_t ID = 0x89ABCDEF;
constexpr uint64_t ID_ZERO_EXTENDED = 0x0000000089ABCDEF;
// The target of the store tests, because WatchdogPeriod() gives the stored value back without
// another register access that would land in the log.
constexpr uint64_t PERIOD = map::POWERDOWN_WATCHDOG + kaldo::watchdog::PERIOD;
// StoreFromRbp repeats this value as a literal in its assembly; change both together.
constexpr uint32_t STORED = 0x5A5AC3C3;

// clang-format off
// Loads the system ID into one register, set to all ones before, and returns the whole register.
#define LOAD_INTO(R64, R32)                                                                  \
    {#R32, [](uintptr_t at) {                                                                \
         uint64_t result;                                                                    \
         asm volatile("movq $-1, %%" #R64 "\n\tmovl (%0), %%" #R32 "\n\tmovq %%" #R64 ", (%1)" \
                      : : "r"(at), "r"(&result) : #R64, "memory");                           \
         return result;                                                                      \
     }}

// Stores STORED from one register.
#define STORE_FROM(R64, R32)                                                                 \
    {#R32, [](uintptr_t at) {                                                                \
         asm volatile("movl %1, %%" #R32 "\n\tmovl %%" #R32 ", (%0)"                          \
                      : : "r"(at), "r"(STORED) : #R64, "memory");                            \
     }}
// clang-format on

struct LoadCase {
    const char* reg;
    // Returns all 64 bits, so the caller also sees what the load did to the upper half.
    uint64_t (*load)(uintptr_t at);
};

struct StoreCase {
    const char* reg;
    void (*store)(uintptr_t at);
};

// rbp may hold the frame pointer: it is saved on the stack (below the red zone) and the operands
// are pinned to rsi and rdi so they cannot be it.
uint64_t LoadIntoRbp(uintptr_t at) {
    uint64_t result;
    // While rbp is overwritten, no operand may be reached through it. The result therefore goes
    // out through the pointer in rdi before popq restores the frame pointer.
    asm volatile(
        "subq $128, %%rsp\n\tpushq %%rbp\n\tmovq $-1, %%rbp\n\tmovl (%0), %%ebp\n\t"
        "movq %%rbp, (%1)\n\tpopq %%rbp\n\taddq $128, %%rsp"
        :
        : "S"(at), "D"(&result)
        : "memory");
    return result;
}

void StoreFromRbp(uintptr_t at) {
    // The value is an immediate, so the address in rsi is the only operand. It must equal STORED,
    // which the table's test expects from every row.
    asm volatile(
        "subq $128, %%rsp\n\tpushq %%rbp\n\tmovl $0x5A5AC3C3, %%ebp\n\tmovl %%ebp, (%0)\n\t"
        "popq %%rbp\n\taddq $128, %%rsp"
        :
        : "S"(at)
        : "memory");
}

// The general registers except rsp, since loading a test value there would lose the stack. r8 to
// r15 also need a REX prefix, so both ways of encoding a register number are covered.
const LoadCase LOADS[] = {
    LOAD_INTO(rax, eax),  LOAD_INTO(rcx, ecx),  LOAD_INTO(rdx, edx),  LOAD_INTO(rbx, ebx),
    {"ebp", LoadIntoRbp}, LOAD_INTO(rsi, esi),  LOAD_INTO(rdi, edi),  LOAD_INTO(r8, r8d),
    LOAD_INTO(r9, r9d),   LOAD_INTO(r10, r10d), LOAD_INTO(r11, r11d), LOAD_INTO(r12, r12d),
    LOAD_INTO(r13, r13d), LOAD_INTO(r14, r14d), LOAD_INTO(r15, r15d),
};

// The same fifteen registers; a store from rsp is harmless and has a test of its own below.
const StoreCase STORES[] = {
    STORE_FROM(rax, eax),  STORE_FROM(rcx, ecx),  STORE_FROM(rdx, edx),  STORE_FROM(rbx, ebx),
    {"ebp", StoreFromRbp}, STORE_FROM(rsi, esi),  STORE_FROM(rdi, edi),  STORE_FROM(r8, r8d),
    STORE_FROM(r9, r9d),   STORE_FROM(r10, r10d), STORE_FROM(r11, r11d), STORE_FROM(r12, r12d),
    STORE_FROM(r13, r13d), STORE_FROM(r14, r14d), STORE_FROM(r15, r15d),
};

// Most tests here make an access with a hand-picked instruction, then check it twice: by its
// effect on the register or the board, and by what the bus recorded about it.
class SimTrap : public simtest::OpenBoardTest {
protected:
    void SetUp() override {
        OpenBoardTest::SetUp();
        Board().SetSystemId(ID);
    }
    uintptr_t At(uint64_t offset) const { return reinterpret_cast<uintptr_t>(bar4 + offset); }

    // The log holds exactly one access, with these fields.
    void ExpectOneAccess(uint64_t offset, bool write, uint8_t width, uint32_t value) {
        // Exactly one entry also rules out an instruction that was emulated twice or split in two.
        const auto log = bus.Accesses();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].board, 0u);
        EXPECT_EQ(log[0].bar, map::BAR);
        EXPECT_EQ(log[0].offset, offset);
        EXPECT_EQ(log[0].write, write);
        EXPECT_EQ(log[0].width, width);
        EXPECT_EQ(log[0].value, value);
        // Empties the log for the next access, so one test can call this repeatedly. A failed size
        // check returns before this line, and the old entries then disturb the following calls
        // too.
        bus.ClearAccesses();
    }
};

TEST_F(SimTrap, LoadsIntoEveryRegisterZeroExtended) {
    for (const LoadCase& c : LOADS) {
        SCOPED_TRACE(c.reg);
        // The register held all ones before, so the zero upper half must come from the emulated
        // load, as a real 32-bit mov clears bits 32 to 63.
        EXPECT_EQ(c.load(At(map::SYSTEM_ID)), ID_ZERO_EXTENDED);
        ExpectOneAccess(map::SYSTEM_ID, false, 4, ID);
    }
}

TEST_F(SimTrap, StoresFromEveryRegister) {
    for (const StoreCase& c : STORES) {
        SCOPED_TRACE(c.reg);
        // Removes the value the previous round stored, so a store that did nothing cannot pass.
        // Poke leaves no log entry, as the check for a single access below relies on.
        Board().Poke(map::BAR, PERIOD, 0);
        c.store(At(PERIOD));
        EXPECT_EQ(Board().WatchdogPeriod(), STORED);
        ExpectOneAccess(PERIOD, true, 4, STORED);
    }
}

TEST_F(SimTrap, StoresTheStackPointer) {
    uint64_t rsp;
    // Copies rsp and stores esp within one asm statement, so the stack pointer cannot move between
    // the two. The log then has to show its low 32 bits.
    asm volatile("movq %%rsp, (%1)\n\tmovl %%esp, (%0)" : : "r"(At(PERIOD)), "r"(&rsp) : "memory");
    ExpectOneAccess(PERIOD, true, 4, static_cast<uint32_t>(rsp));
}

TEST_F(SimTrap, SixteenBitAccessesReachTheirHalf) {
    uint64_t merged, extended;
    // Little-endian: offset 2 of 0x89ABCDEF holds the upper half, 0x89AB. Only the low 16 bits of
    // r9 may change, and the ones set before show whether the rest survived.
    asm volatile("movq $-1, %%r9\n\tmovw 2(%0), %%r9w\n\tmovq %%r9, (%1)"
                 :
                 : "r"(At(map::SYSTEM_ID)), "r"(&merged)
                 : "r9", "memory");
    EXPECT_EQ(merged, 0xFFFFFFFFFFFF89ABu);  // mov r16 keeps the upper bits
    // The log keeps the offset of the half itself and its unshifted value, not those of the
    // enclosing 32-bit register.
    ExpectOneAccess(map::SYSTEM_ID + 2, false, 2, 0x89AB);

    asm volatile("movq $-1, %%r10\n\tmovzwl (%0), %%r10d\n\tmovq %%r10, (%1)"
                 :
                 : "r"(At(map::SYSTEM_ID)), "r"(&extended)
                 : "r10", "memory");
    // Unlike movw, movzwl clears everything above the 16 bits it read, so none of the ones set
    // before remain.
    EXPECT_EQ(extended, 0xCDEFu);
    ExpectOneAccess(map::SYSTEM_ID, false, 2, 0xCDEF);

    // Different halves make a misplaced write visible: storing 0xBEEF at offset 2 must turn
    // 0x11112222 into 0xBEEF2222.
    Board().Poke(map::BAR, PERIOD, 0x11112222);
    asm volatile("movw %1, 2(%0)" : : "r"(At(PERIOD)), "r"(uint16_t{0xBEEF}) : "memory");
    EXPECT_EQ(Board().WatchdogPeriod(), 0xBEEF2222u);
    ExpectOneAccess(PERIOD + 2, true, 2, 0xBEEF);
}

TEST_F(SimTrap, StoresImmediates) {
    asm volatile("movl $0x13572468, (%0)" : : "r"(At(PERIOD)) : "memory");
    EXPECT_EQ(Board().WatchdogPeriod(), 0x13572468u);
    ExpectOneAccess(PERIOD, true, 4, 0x13572468);

    // Builds on the store above: the lower half 0x2468 has to survive, so the order of the two
    // stores matters.
    asm volatile("movw $0x9ABC, 2(%0)" : : "r"(At(PERIOD)) : "memory");
    EXPECT_EQ(Board().WatchdogPeriod(), 0x9ABC2468u);
    ExpectOneAccess(PERIOD + 2, true, 2, 0x9ABC);
}

TEST_F(SimTrap, DecodesEveryAddressingForm) {
    // Every form below is arranged to add up to this one address, so a wrongly decoded base,
    // index, scale or displacement reads somewhere else.
    const uintptr_t id = At(map::SYSTEM_ID);
    uint32_t value;
    asm volatile("movl 8(%1), %0" : "=r"(value) : "r"(id - 8) : "memory");
    EXPECT_EQ(value, ID) << "base + disp8";
    // 0x1000 does not fit a signed byte, which forces the four-byte displacement.
    asm volatile("movl 0x1000(%1), %0" : "=r"(value) : "r"(id - 0x1000) : "memory");
    EXPECT_EQ(value, ID) << "base + disp32";
    // id - 12 + 3 * 4 = id.
    asm volatile("movl (%1,%2,4), %0" : "=r"(value) : "r"(id - 12), "r"(uintptr_t{3}) : "memory");
    EXPECT_EQ(value, ID) << "base + index * 4";
    // id - 24 + 5 * 8 - 16 = id; the negative displacement also has to be sign-extended.
    asm volatile("movl -16(%1,%2,8), %0"
                 : "=r"(value)
                 : "r"(id - 24), "r"(uintptr_t{5})
                 : "memory");
    EXPECT_EQ(value, ID) << "base + index * 8 + disp8";
    // An address without a base register is always encoded with a 32-bit displacement, here zero.
    asm volatile("movl 0(,%1,1), %0" : "=r"(value) : "r"(id) : "memory");
    EXPECT_EQ(value, ID) << "index only, disp32";
    {
        // The low three bits of r12's number equal those of rsp, the pattern that announces a SIB
        // byte, so r12 cannot be encoded as a plain base.
        register uintptr_t base asm("r12") = id;  // needs a SIB byte
        asm volatile("movl (%1), %0" : "=r"(value) : "r"(base) : "memory");
        EXPECT_EQ(value, ID) << "base r12";
    }
    {
        // The low three bits of r13's number equal those of rbp; without a displacement that
        // pattern means RIP-relative, so the assembler adds a zero byte.
        register uintptr_t base asm("r13") = id;  // needs a displacement
        asm volatile("movl (%1), %0" : "=r"(value) : "r"(base) : "memory");
        EXPECT_EQ(value, ID) << "base r13";
    }
    // One entry for each of the seven loads above; a new form has to raise this number.
    EXPECT_EQ(bus.Accesses().size(), 7u);
}

// RIP-relative accesses need code within 2 GiB of the register page: a stub is written into the
// guard space behind BAR 4 (its board's own, reserved and unused), and given back after.
class RipRelativeStub {
public:
    static constexpr size_t PAGE = 4096;

    RipRelativeStub(uint8_t* page, uintptr_t target, const std::vector<uint8_t>& opcode,
                    const std::vector<uint8_t>& tail) {
        // MAP_FIXED replaces whatever is mapped at `page`, so the caller must pass a page-aligned
        // address inside the guard space.
        void* code = mmap(page, PAGE, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
        // Leaves `code_` null, which Ready() reports and which keeps the destructor from touching
        // the page.
        if (code == MAP_FAILED) return;
        code_ = static_cast<uint8_t*>(code);
        const size_t length = opcode.size() + 4 + tail.size();
        // The processor counts from the end of the instruction. The load has 2 + 4 = 6 bytes, so
        // its displacement is target - (code + 6); the store's four immediate bytes make it 10.
        const auto disp =
            static_cast<int32_t>(target - (reinterpret_cast<uintptr_t>(code_) + length));
        std::memcpy(code_, opcode.data(), opcode.size());
        std::memcpy(code_ + opcode.size(), &disp, sizeof disp);
        if (!tail.empty()) std::memcpy(code_ + opcode.size() + 4, tail.data(), tail.size());
        code_[length] = 0xC3;  // ret
        // The bytes have to be in place by now, as the page can no longer be written after this.
        mprotect(code_, PAGE, PROT_READ | PROT_EXEC);
    }
    ~RipRelativeStub() {
        if (code_ != nullptr) {
            // Maps an inaccessible page over the stub instead of unmapping it: a hole in the
            // reserved range could be taken by some later mapping.
            mmap(code_, PAGE, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED,
                 -1, 0);
        }
    }
    bool Ready() const { return code_ != nullptr; }
    // Returns what the stub left in eax. That is the loaded value for the load stub and has no
    // meaning for the store stub.
    uint32_t Run() const { return reinterpret_cast<uint32_t (*)()>(code_)(); }

private:
    uint8_t* code_ = nullptr;
};

TEST_F(SimTrap, DecodesRipRelativeAccesses) {
    // The first byte past BAR 4. The two stubs take one page each from here, so the guard space
    // must hold at least two.
    uint8_t* const guard = bar4 + Board().BarSize(map::BAR);
    // mov disp32(%rip), %eax
    RipRelativeStub load(guard, At(map::SYSTEM_ID), {0x8B, 0x05}, {});
    // movl $0x2468ACE0, disp32(%rip): the displacement counts from after the immediate.
    RipRelativeStub store(guard + RipRelativeStub::PAGE, At(PERIOD), {0xC7, 0x05},
                          {0xE0, 0xAC, 0x68, 0x24});
    // Run would jump to a null address if a stub had not been mapped, so the test has to stop
    // here.
    ASSERT_TRUE(load.Ready() && store.Ready());
    EXPECT_EQ(load.Run(), ID);
    ExpectOneAccess(map::SYSTEM_ID, false, 4, ID);
    store.Run();
    EXPECT_EQ(Board().WatchdogPeriod(), 0x2468ACE0u);
    ExpectOneAccess(PERIOD, true, 4, 0x2468ACE0);
}

TEST_F(SimTrap, UnclaimedRegisterAddressesReadZeroAndIgnoreWrites) {
    const uint64_t unclaimed = map::IRQ_SOURCE + 0x800;
    // Makes sure that the chosen offset still traps; on a memory page the write would be stored
    // and read back.
    ASSERT_TRUE(Board().IsRegisterPage(map::BAR, unclaimed));
    Write(unclaimed, 0x1234);
    EXPECT_EQ(Read(unclaimed), 0u);
    const auto log = bus.Accesses();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_TRUE(log[0].write);
    EXPECT_EQ(log[0].value, 0x1234u);
    EXPECT_FALSE(log[1].write);
    EXPECT_EQ(log[1].value, 0u);
    // The board keeps them apart too: they usually mean a wrong offset.
    EXPECT_EQ(Board().UnclaimedAccessCount(), 2u);
    const auto kept = Board().UnclaimedAccesses();
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].offset, unclaimed);
    EXPECT_TRUE(kept[0].write);
    // A read of a claimed register must not add to the unclaimed count, which therefore stays at
    // 2.
    Read(map::SYSTEM_ID);
    EXPECT_EQ(Board().UnclaimedAccessCount(), 2u);
    Board().ClearUnclaimedAccesses();
    EXPECT_EQ(Board().UnclaimedAccessCount(), 0u);
}

TEST_F(SimTrap, MemoryPagesAreNotTrappedNorLogged) {
    const uint64_t txChips = map::TX_FPGA_REGISTERS;
    const uint64_t sequencer = map::SEQUENCER + 0x100;
    ASSERT_FALSE(Board().IsRegisterPage(map::BAR, txChips));
    ASSERT_TRUE(Board().IsRegisterPage(map::BAR, map::CONTROL_PIO));
    Write(txChips, 0xA5A5A5A5);
    Write(sequencer, 0x01020304);
    *reinterpret_cast<volatile uint32_t*>(bar0 + 0x1000) = 0x77;
    // Memory pages keep what is written, and neither this read nor the writes above may appear in
    // the log.
    EXPECT_EQ(Read(sequencer), 0x01020304u);
    EXPECT_TRUE(bus.Accesses().empty());
    EXPECT_EQ(Board().Peek(map::BAR, txChips), 0xA5A5A5A5u);
    // The lowest byte of 0x01020304 comes first in memory.
    EXPECT_EQ(Board().Memory(map::BAR, sequencer)[0], 0x04);
    EXPECT_EQ(Board().Peek(map::DMA_BAR, 0x1000), 0x77u);
    // A register page has no memory behind it to point to, so the answer is null.
    EXPECT_EQ(Board().Memory(map::BAR, map::CONTROL_PIO), nullptr);
}

TEST_F(SimTrap, RefusesOtherInstructionsNamingTheirBytes) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Opcode c6 is a byte store with an immediate, and the final 01 is that immediate. The
    // optional 4x byte is the REX prefix that appears when the compiler picks r8 or above for the
    // address.
    EXPECT_DEATH(asm volatile("movb $1, (%0)"
                              :
                              : "r"(At(map::CONTROL_PIO))
                              : "memory"),
                 "cannot emulate the register access at 0x[0-9a-f]+ on board 0 BAR 4 offset "
                 "0x2000, instruction bytes:( 4[0-9a-f])? c6 [0-9a-f]+ 01");
}

TEST_F(SimTrap, RefusesUnalignedAccesses) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Offset 2 is fine for the 16-bit accesses tested above; a 32-bit access there would span two
    // registers.
    const uintptr_t unaligned = At(map::CONTROL_PIO + 2);
    EXPECT_DEATH(
        {
            uint32_t value;
            asm volatile("movl (%1), %0" : "=r"(value) : "r"(unaligned) : "memory");
        },
        "unaligned register access .* offset 0x2002");
}

// A fault outside the BARs: an address in the never-mapped first page, hidden from the
// compiler so that no null check sees it.
void FaultOutsideTheBars() {
    // PreviousInfoHandler compares the fault address with this same 0x10, so the two must change
    // together.
    volatile uintptr_t address = 0x10;
    *reinterpret_cast<volatile int*>(address) = 1;
}

TEST(SimTrapChaining, FaultsOutsideTheBarsStillKill) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizer's own handler was there first and reports the fault.
    EXPECT_DEATH(
        {
            sim::Bus::Instance();
            FaultOutsideTheBars();
        },
        "SEGV");
#else
    // Asks for death by the signal itself: with no earlier handler, the trap handler must let the
    // default action happen and not exit with a code of its own.
    EXPECT_EXIT(
        {
            sim::Bus::Instance();
            FaultOutsideTheBars();
        },
        ::testing::KilledBySignal(SIGSEGV), "");
#endif
}

// The child's exit code is its only report to the parent, so each outcome has its own number.
constexpr int PREVIOUS_INFO_HANDLER_RAN = 42;
constexpr int PREVIOUS_PLAIN_HANDLER_RAN = 43;
constexpr int TRAP_FAILED = 44;

void PreviousInfoHandler(int, siginfo_t* info, void*) {
    // The address must arrive unchanged through the chain. Leaving with _exit is needed as well: a
    // return would run the faulting store again and fault forever.
    _exit(info->si_addr == reinterpret_cast<void*>(0x10) ? PREVIOUS_INFO_HANDLER_RAN : TRAP_FAILED);
}

// Receives only the signal number, so the fact that it ran is all it can report.
void PreviousPlainHandler(int) {
    _exit(PREVIOUS_PLAIN_HANDLER_RAN);
}

// Installs a handler, builds the bus (whose handler chains to it), checks that a register read
// is still emulated, then faults outside the BARs.
void TrapThenFaultWith(struct sigaction previous) {
    sigemptyset(&previous.sa_mask);
    // Has to come before the first Instance() call, since the bus can only chain to a handler that
    // is in place when it installs its own.
    sigaction(SIGSEGV, &previous, nullptr);
    sim::Bus::Instance().Configure(1);
    DriverOpen(DRIVER_OPEN_USER);
    ScanResult scan{};
    DeviceInfo info{};
    DeviceHandle handle = nullptr;
    PciScanDevices(map::VENDOR_ID, map::DEVICE_ID, &scan);
    info.slot = scan.slots[0];
    PciGetDeviceInfo(&info);
    PciDeviceOpen(&handle, &info, nullptr);
    // The second item must be the BAR that holds SYSTEM_ID. The pointer is volatile so that the
    // compiler really performs the load that traps.
    const auto* id =
        reinterpret_cast<volatile uint32_t*>(info.items[1].userAddress + map::SYSTEM_ID);
    // A separate code keeps a broken emulation from passing as a successful hand-over to the
    // earlier handler.
    if (*id != sim::Bus::Instance().GetBoard(0).SystemId()) _exit(TRAP_FAILED);
    FaultOutsideTheBars();
}

TEST(SimTrapChaining, PassesOtherFaultsToTheHandlerInstalledBefore) {
    // This style starts the child as a new process that runs just this test, so no bus exists yet
    // when the earlier handler is installed. A merely forked child could inherit one, and the
    // handler set here would then displace the bus's.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct sigaction withInfo {};
    withInfo.sa_sigaction = PreviousInfoHandler;
    // Selects the three-argument form, which is how the handler gets the fault address.
    withInfo.sa_flags = SA_SIGINFO;
    EXPECT_EXIT(TrapThenFaultWith(withInfo), ::testing::ExitedWithCode(PREVIOUS_INFO_HANDLER_RAN),
                "");

    struct sigaction plain {};
    // Without SA_SIGINFO the handler takes one argument, so the chain has to tell the two forms
    // apart by the saved flags.
    plain.sa_handler = PreviousPlainHandler;
    EXPECT_EXIT(TrapThenFaultWith(plain), ::testing::ExitedWithCode(PREVIOUS_PLAIN_HANDLER_RAN),
                "");
}

}  // namespace
