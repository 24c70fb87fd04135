/*
 * Drives the module's receive and transfer path on a simulated board and checks the bits left in
 * sequencer entries and registers, the callbacks that interrupts set off, and the host buffers
 * locked for DMA. Where neighbouring bits matter a test presets them, calls the module and
 * compares the whole word. Callbacks run on the interrupt thread and add their names to one string
 * under a mutex, so a test waits until its interrupts are served before it compares that string.
 * Sources 0 and 1 serve the transfer and receive callbacks, 6 and 5 their overflow counterparts.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "../common/Failure.h"
#include "BoardMemory.h"
#include "ModuleFixture.h"
#include "OstrelExceptions.h"

namespace seq = kaldo::sequencer;
namespace map = kaldo::board;

namespace {

class DataPathTest : public ModuleTest {
protected:
    BoardMemory Memory() const { return {bus.GetBoard(0)}; }
    uint32_t Word(uint32_t entry, uint32_t word) const {
        return Memory().Get(BoardMemory::Entry(entry, word));
    }
    void SetWord(uint32_t entry, uint32_t word, uint32_t value) const {
        Memory().Set(BoardMemory::Entry(entry, word), value);
    }
    uint32_t Register(uint64_t offset) {
        return bus.GetBoard(0).Peek(map::BAR, map::SEQUENCER + offset);
    }
    // Raises interrupts with the given sources and waits until they are served.
    void Interrupts(std::initializer_list<uint32_t> sources) {
        for (uint32_t source : sources) bus.GetBoard(0).RaiseInterrupt(source);
        // A failed ASSERT returns from this helper alone: the test is marked as failed but runs on
        // to its own checks.
        ASSERT_TRUE(bus.GetBoard(0).WaitForInterrupts());
    }
    // A callback that notes its name when the interrupt thread calls it.
    IOstrel::Callback Note(const std::string& name) {
        // The name is copied because the argument may be a temporary, gone before the interrupt
        // comes. The fixture can be captured by pointer since TearDown destroys the module before
        // the fixture's members go.
        return [this, name] {
            std::lock_guard lock(mutex);
            calls += name;
        };
    }
    std::string Calls() {
        std::lock_guard lock(mutex);
        return calls;
    }

    std::mutex mutex;
    std::string calls;
};

}  // namespace

TEST_F(DataPathTest, ScheduleReceiveFillsTheEntry) {
    // Bits beside the fields start as ones to show that they survive: the length goes into the
    // upper half of word 3, so 65535 turns 0x0000FFFF into 0xFFFFFFFF.
    SetWord(7, 3, 0x0000FFFF);
    SetWord(7, 4, 0xFF80FFFF & ~seq::RX_MAP);
    SetWord(7, 6, 0xFFFFFFFF);
    bus.ClearAccesses();
    module->ScheduleReceive(7, 0xFFFFFFFF, 65535, 11, 2, 127, {});  // each field at its widest
    module->ScheduleReceive(8, 0x1000, 64, 12, 3, 1, Note("A"));
    EXPECT_EQ(Word(7, 5), 0xFFFFFFFFu);
    EXPECT_EQ(Word(7, 3), 0xFFFFFFFFu);
    EXPECT_EQ(Word(7, 4), (0xFF80FFFF & ~seq::RX_MAP) | 127u << 12);
    EXPECT_EQ(Word(7, 6), 0xFFFFFFFF & ~seq::RX_INTERRUPT);  // no callback: no interrupt
    EXPECT_EQ(Word(8, 6), seq::RX_INTERRUPT);
    std::vector<uint32_t> start, decimation;
    // Both calls write start and decimation to the same two offsets, though they fill different
    // entries, so the values are told apart by their order in the access log.
    for (const auto& a : bus.Accesses()) {
        if (a.write && a.offset == map::RX_START) start.push_back(a.value);
        if (a.write && a.offset == map::RX_DECIMATION) decimation.push_back(a.value);
    }
    EXPECT_EQ(start, (std::vector<uint32_t>{11, 12}));
    EXPECT_EQ(decimation, (std::vector<uint32_t>{2, 3}));
}

// A value the entry cannot hold would land elsewhere (an address above 4 GiB on other data,
// 65536 rows as none, map id 128 as map 0): it is refused, naming the value and the range, before
// anything is written or queued.
TEST_F(DataPathTest, ScheduleReceiveRefusesWhatTheEntryCannotHold) {
    struct Case {
        size_t firing, address, length, rxMapId;
        const char* message;
    };
    const Case cases[] = {
        {16384, 0, 1, 0, "Exceeded maximum sequencer entry of 16383: 16384"},
        {7, 0x100000000, 1, 0, "Exceeded maximum receive address of 4294967295: 4294967296"},
        {7, 0, 65536, 0, "Exceeded maximum receive length of 65535: 65536"},
        {7, 0, 70000, 0, "Exceeded maximum receive length of 65535: 70000"},
        {7, 0, 1, 128, "Exceeded maximum RX map id of 127: 128"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        bus.ClearAccesses();
        EXPECT_EQ(Failure<kaldo::ValidationException>([&] {
                      module->ScheduleReceive(c.firing, c.address, c.length, 1, 1, c.rxMapId,
                                              Note("A"));
                  }),
                  c.message);
        EXPECT_TRUE(bus.Accesses().empty());
        EXPECT_EQ(Word(7, 5), 0u);
    }
    Interrupts({1});
    EXPECT_EQ(Calls(), "") << "a refused receive queues no callback";
}

TEST_F(DataPathTest, ReceiveCallbacksRotateOnePerInterrupt) {
    module->ScheduleReceive(0, 0, 1, 0, 0, 0, Note("A"));
    module->ScheduleReceive(1, 0, 1, 0, 0, 0, Note("B"));
    module->ScheduleReceive(2, 0, 1, 0, 0, 0, Note("C"));
    // A receive callback goes back to the end of its queue once called: six interrupts of source 1
    // walk through A, B, C twice. Source 0 finds no transfer callback queued, and 3 and 9 call
    // none of the three.
    Interrupts({1, 1, 1, 1, 1, 1, 3, 9, 0});
    EXPECT_EQ(Calls(), "ABCABC");
    const auto traces = logger->Messages(velor::TRACE);
    EXPECT_EQ(std::count(traces.begin(), traces.end(), "Interrupt: 9"), 1);
}

TEST_F(DataPathTest, OverflowCallbacksAlternate) {
    module->RegisterTransferOverflowCallback(Note("X"));
    module->RegisterTransferOverflowCallback(Note("Y"));
    module->RegisterTransferOverflowCallback({});  // ignored
    module->RegisterReceiveOverflowCallback(Note("R"));
    // Had the empty callback been queued, the third interrupt would have reached it instead of X,
    // and the result would be XYR.
    Interrupts({6, 6, 6});
    Interrupts({5});
    EXPECT_EQ(Calls(), "XYXR");
}

TEST_F(DataPathTest, ResetCallbacksDropsEveryQueuedCallback) {
    module->ScheduleReceive(0, 0, 1, 0, 0, 0, Note("A"));
    module->ScheduleTransferRXBufferToHost(0, 1, Note("T"));
    module->ResetCallbacks();
    Interrupts({1, 0});
    EXPECT_EQ(Calls(), "");
    module->ScheduleTransferRXBufferToHost(0, 1, Note("T"));
    Interrupts({0});
    EXPECT_EQ(Calls(), "T");
}

// A failing callback is logged; the interrupt thread goes on serving.
TEST_F(DataPathTest, ThrowingCallbackDoesNotStopInterrupts) {
    module->ScheduleReceive(0, 0, 1, 0, 0, 0, [] { throw std::runtime_error("host failed"); });
    module->ScheduleReceive(1, 0, 1, 0, 0, 0, Note("B"));
    Interrupts({1, 1});
    EXPECT_EQ(Calls(), "B");
    EXPECT_EQ(logger->Messages(velor::FATAL),
              (std::vector<std::string>{"Interrupt callback failed: host failed"}));
}

TEST_F(DataPathTest, TransferFieldsOfAnEntry) {
    SetWord(4, 4, 0x007FFFFF);
    // The transfer index has eight bits and wraps: 300 is stored as 300 - 256 = 44, whereas the
    // receive fields refuse what does not fit. The low 23 bits, the map field among them, keep
    // their ones.
    module->ScheduleTransferRXBufferToHost(4, 300, {});
    EXPECT_EQ(Word(4, 4), 44u << 24 | seq::TRANSFER_ENABLE | 0x007FFFFF);
}

TEST_F(DataPathTest, ReadinessRegisters) {
    // The first entry goes into the low half and the last into the high half: 0 and 16383 (0x3FFF)
    // give 0x3FFF0000. Entry numbers are cut to 14 bits, so 16384 becomes 0 in the next call.
    module->MarkEntriesAsReadyForReceive(0, 16383);
    EXPECT_EQ(Register(seq::RECEIVE_READY), 0x3FFF0000u);
    module->MarkEntriesAsReadyForReceive(16384, 1);
    EXPECT_EQ(Register(seq::RECEIVE_READY), 0x00010000u);
    module->MarkEntriesAsReadyForTransfer(5, 9);
    EXPECT_EQ(Register(seq::TRANSFER_READY), 0x00090005u);
}

TEST_F(DataPathTest, ClearScheduledReceiveOpensTheTableAndKeepsFields) {
    module->ScheduleReceive(3, 0x40, 16, 0, 0, 5, Note("A"));
    module->ScheduleTransferRXBufferToHost(3, 2, {});
    SetWord(3, 6, Word(3, 6) | seq::RX_FLAGS);
    module->MarkEntriesAsReadyForReceive(1, 2);
    module->ClearScheduledReceive();
    EXPECT_EQ(Word(3, 6), seq::RX_INTERRUPT);    // bits 7..13 cleared, the interrupt request kept
    EXPECT_EQ(Word(3, 4), 2u << 24 | 5u << 12);  // transfer disabled, index and map kept
    EXPECT_EQ(Word(3, 5), 0x40u);
    EXPECT_EQ(Register(seq::RECEIVE_READY), 0x3FFF0000u);
    EXPECT_EQ(Register(seq::TRANSFER_READY), 0x3FFF0000u);
    Interrupts({1});
    EXPECT_EQ(Calls(), "A");  // queues are left alone
}

TEST_F(DataPathTest, SynchronisationAndOverflowWaits) {
    auto& board = bus.GetBoard(0);
    module->EnableWaitOnReceiveOverflow();
    EXPECT_EQ(Register(seq::MODE), seq::MODE_WAIT_RECEIVE_OVERFLOW);
    module->EnableWaitOnTransferOverflow();
    EXPECT_EQ(Register(seq::MODE),
              seq::MODE_WAIT_RECEIVE_OVERFLOW | seq::MODE_WAIT_TRANSFER_OVERFLOW);
    module->EnableSequencer(0);  // clears both waits
    EXPECT_EQ(
        Register(seq::MODE) & (seq::MODE_WAIT_RECEIVE_OVERFLOW | seq::MODE_WAIT_TRANSFER_OVERFLOW),
        0u);
    module->SyncReceive();
    module->SyncTransfer();
    module->SyncTransfer();
    EXPECT_EQ(board.SequencerStrobes(4), 2u);  // one from EnableSequencer
    EXPECT_EQ(board.SequencerStrobes(5), 3u);
}

TEST_F(DataPathTest, DmaBuffersAreLockedByStartAddress) {
    const size_t mib = 1 << 20;
    void* memory = std::aligned_alloc(4096, 2 * mib);
    auto* p = static_cast<uint8_t*>(memory);
    // The start address identifies a locked buffer: a second call with the same address passes if
    // its length is covered and throws if it is longer, while p + 4096 counts as a buffer of its
    // own although it lies inside the first.
    module->LockDMABuffer(p, mib, false);
    module->LockDMABuffer(p, mib / 2, false);  // already locked and covered: nothing more
    EXPECT_THROW(module->LockDMABuffer(p, 2 * mib, false), kaldo::PCIDeviceException);  // not
    module->LockDMABuffer(p + 4096, 4096, false);  // another buffer
    EXPECT_EQ(bus.LockedBuffers(), 2u);
    module->ReleaseDMABuffer(p);
    module->ReleaseDMABuffer(p);
    EXPECT_EQ(bus.LockedBuffers(), 1u);
    EXPECT_THROW(module->LockDMABuffer(p, mib, true), kaldo::PCIDeviceException);
    EXPECT_EQ(bus.LockedBuffers(), 1u);
    // The memory may be freed only after the module has unlocked the buffer still held inside it.
    module.reset();  // the device unlocks what is left
    EXPECT_EQ(bus.LockedBuffers(), 0u);
    std::free(memory);
}
