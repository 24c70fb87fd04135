#include "sim/bus/TrapHandler.h"

#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <stdexcept>

#include "sim/bus/BarMapping.h"
#include "sim/board/BoardModel.h"
#include "sim/bus/HostWindowSpace.h"
#include "sim/bus/MmioInstruction.h"
#include "sim/bus/TrapMessage.h"

namespace sim {

namespace {

std::array<std::atomic<BarMapping*>, TrapHandler::MAX_MAPPINGS> mappings{};
struct sigaction previousAction;
std::once_flag installOnce;

// Set while this thread emulates an access: a model that reaches a register page of the host's
// view would wait for its own board's lock.
__attribute__((tls_model("initial-exec"))) thread_local bool emulating = false;

// ucontext register slots in the order of the instruction encoding's register numbers.
constexpr int GREG_OF_REGISTER[16] = {REG_RAX, REG_RCX, REG_RDX, REG_RBX, REG_RSP, REG_RBP,
                                      REG_RSI, REG_RDI, REG_R8,  REG_R9,  REG_R10, REG_R11,
                                      REG_R12, REG_R13, REG_R14, REG_R15};
constexpr uint64_t WORD_MASK = 0xFFFF;      // bytes of a 16-bit access
constexpr uint64_t LONG_MASK = 0xFFFFFFFF;  // bytes of a 32-bit access

BarMapping* Find(uintptr_t address) {
    for (auto& slot : mappings) {
        BarMapping* mapping = slot.load(std::memory_order_acquire);
        if (mapping != nullptr && mapping->Contains(address)) return mapping;
    }
    return nullptr;
}

// Hands a fault that is not ours to whoever handled SIGSEGV before us. With no handler before,
// the default action is restored: the faulting instruction runs again and ends the process.
void Chain(int signal, siginfo_t* info, void* context) {
    if (previousAction.sa_flags & SA_SIGINFO) {
        if (previousAction.sa_sigaction != nullptr) {
            previousAction.sa_sigaction(signal, info, context);
            return;
        }
    } else if (previousAction.sa_handler != SIG_DFL && previousAction.sa_handler != SIG_IGN) {
        previousAction.sa_handler(signal);
        return;
    }
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(SIGSEGV, &fallback, nullptr);
    if (info->si_code <= 0) raise(signal);  // sent, not a fault: it would not come again
}

[[noreturn]] void Refuse(const char* reason, const BarMapping& mapping, uint64_t offset,
                         const uint8_t* rip) {
    TrapMessage message;
    message.Text("sim: ").Text(reason).Text(" at 0x").Hex(reinterpret_cast<uintptr_t>(rip));
    message.Text(" on board ")
        .Decimal(mapping.Board().Index())
        .Text(" BAR ")
        .Decimal(mapping.Bar());
    message.Text(" offset 0x").Hex(offset).Text(", instruction bytes:");
    const uintptr_t toPageEnd = PAGE_SIZE - reinterpret_cast<uintptr_t>(rip) % PAGE_SIZE;
    message.Bytes(rip, std::min<uintptr_t>(MAX_INSTRUCTION_LENGTH, toPageEnd)).Text("\n");
    message.Flush();
    abort();
}

// An access that is no register access of an open device: the driver kept a pointer it must
// not use.
[[noreturn]] void RefuseAddress(const char* reason, uintptr_t address, const BarMapping* mapping,
                                const char* detail) {
    TrapMessage message;
    message.Text("sim: ").Text(reason).Text(" at 0x").Hex(address);
    if (mapping != nullptr) {
        message.Text(" (board ")
            .Decimal(mapping->Board().Index())
            .Text(" BAR ")
            .Decimal(mapping->Bar())
            .Text(" offset 0x")
            .Hex(address - reinterpret_cast<uintptr_t>(mapping->Host()))
            .Text(")");
    }
    message.Text(detail).Text("\n");
    message.Flush();
    abort();
}

// Nothing may unwind through the fault: a model that throws ends the process with its message.
uint32_t CallModel(const BarMapping& mapping, uint64_t offset, unsigned width, bool write,
                   uint32_t value, const uint8_t* rip) noexcept {
    // The exception's text is copied while the exception still lives: it is gone after the catch.
    char what[256] = "an exception that is no std::exception";
    try {
        return mapping.Board().TrapAccess(mapping.Bar(), offset, width, write, value);
    } catch (const std::exception& e) {
        std::strncpy(what, e.what(), sizeof what - 1);
        what[sizeof what - 1] = '\0';
    } catch (...) {
    }
    TrapMessage message;
    message.Text("sim: model fault on board ")
        .Decimal(mapping.Board().Index())
        .Text(" BAR ")
        .Decimal(mapping.Bar())
        .Text(" offset 0x")
        .Hex(offset)
        .Text(write ? " (write" : " (read")
        .Text(" from 0x")
        .Hex(reinterpret_cast<uintptr_t>(rip))
        .Text("): ")
        .Text(what)
        .Text("\n");
    message.Flush();
    abort();
}

void Emulate(const BarMapping& mapping, uint64_t offset, greg_t* gregs) {
    const auto* rip = reinterpret_cast<const uint8_t*>(gregs[REG_RIP]);
    MmioInstruction instruction;
    if (!DecodeMmioInstruction(rip, MAX_INSTRUCTION_LENGTH, &instruction)) {
        Refuse("cannot emulate the register access", mapping, offset, rip);
    }
    if (offset % instruction.width != 0) {
        Refuse("unaligned register access", mapping, offset, rip);
    }
    greg_t& reg = gregs[GREG_OF_REGISTER[instruction.reg]];
    const uint64_t widthMask = instruction.width == 2 ? WORD_MASK : LONG_MASK;
    const bool write = instruction.kind != MmioInstruction::Kind::Load;
    uint32_t value = instruction.kind == MmioInstruction::Kind::StoreImmediate
                         ? instruction.immediate
                         : static_cast<uint32_t>(static_cast<uint64_t>(reg) & widthMask);
    value = CallModel(mapping, offset, instruction.width, write, value, rip);
    if (!write) {
        const uint64_t kept = instruction.zeroExtend ? 0 : static_cast<uint64_t>(reg) & ~widthMask;
        reg = static_cast<greg_t>(kept | value);
    }
    gregs[REG_RIP] += instruction.length;
}

// A fault in a board's slot with no open BAR there: a closed device, a board that is gone, or
// the guard space around a board's BARs. Returns for any other fault.
void RefuseUnmapped(uintptr_t address, BarMapping* mapping) {
    if (mapping != nullptr) RefuseAddress("access to a closed device", address, mapping, "");
    switch (HostWindowSpace::Classify(address)) {
        case HostWindowSpace::Kind::Retired:
            RefuseAddress("access to a closed device", address, nullptr,
                          " (its board no longer exists)");
        case HostWindowSpace::Kind::Live:
            RefuseAddress("access outside the BARs of a board", address, nullptr, "");
        case HostWindowSpace::Kind::Elsewhere:
            return;
    }
}

void Handle(int signal, siginfo_t* info, void* context) {
    if (info->si_code != SEGV_ACCERR) {
        Chain(signal, info, context);
        return;
    }
    const auto address = reinterpret_cast<uintptr_t>(info->si_addr);
    BarMapping* mapping = Find(address);
    if (mapping == nullptr || mapping->HostViewClosed()) {
        RefuseUnmapped(address, mapping);  // returns for faults that are not ours
        Chain(signal, info, context);
        return;
    }
    auto* uc = static_cast<ucontext_t*>(context);
    const auto rip = static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
    const uint64_t offset = address - reinterpret_cast<uintptr_t>(mapping->Host());
    // Only data accesses to register pages are ours; code never runs from a BAR.
    if (mapping->Contains(rip) || !mapping->IsRegisterPage(offset)) {
        Chain(signal, info, context);
        return;
    }
    if (emulating) {
        RefuseAddress("register access from inside a board model (the trap handler is busy)",
                      address, mapping, "");
    }
    emulating = true;
    Emulate(*mapping, offset, uc->uc_mcontext.gregs);
    emulating = false;
}

// The interrupted code finds errno as it left it.
void OnSegv(int signal, siginfo_t* info, void* context) {
    const int savedErrno = errno;
    Handle(signal, info, context);
    errno = savedErrno;
}

void Install() {
    struct sigaction action {};
    action.sa_sigaction = OnSegv;
    // NODEFER: a fault inside a core model reaches the chained handler instead of killing the
    // process silently. ONSTACK: stack overflows still reach a handler on an alternate stack.
    action.sa_flags = SA_SIGINFO | SA_NODEFER | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    if (sigaction(SIGSEGV, &action, &previousAction) != 0) {
        throw std::runtime_error("sim: cannot install the register trap handler");
    }
}

}  // namespace

void TrapHandler::Register(BarMapping* mapping) {
    std::call_once(installOnce, Install);
    for (auto& slot : mappings) {
        BarMapping* expected = nullptr;
        if (slot.compare_exchange_strong(expected, mapping, std::memory_order_release)) return;
    }
    throw std::runtime_error("sim: too many BAR mappings");
}

bool TrapHandler::CheckInstalled() {
    struct sigaction current {};
    sigaction(SIGSEGV, nullptr, &current);
    if ((current.sa_flags & SA_SIGINFO) != 0 && current.sa_sigaction == OnSegv) return true;
    TrapMessage message;
    message.Text("sim: the register trap handler is no longer the SIGSEGV handler (now 0x")
        .Hex((current.sa_flags & SA_SIGINFO) != 0
                 ? reinterpret_cast<uintptr_t>(current.sa_sigaction)
                 : reinterpret_cast<uintptr_t>(current.sa_handler))
        .Text(
            "): something installed its own after the simulated bus; register accesses "
            "cannot be emulated\n");
    message.Flush();
    return false;
}

void TrapHandler::Unregister(BarMapping* mapping) {
    for (auto& slot : mappings) {
        BarMapping* expected = mapping;
        if (slot.compare_exchange_strong(expected, nullptr, std::memory_order_release)) return;
    }
}

}  // namespace sim
