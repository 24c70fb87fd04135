// Stopping and tearing down while the board works by itself: the host's waits cover the entry the
// sequencer is finishing and the engine's queue, deleting the module brings the board's DMA to
// rest before its buffers are unlocked, a callback may delete its own module, and syncs from
// callbacks never undo the host's own control of the sequencer.

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "Acquisition.h"
#include "BoardMemory.h"
#include "datapath/PCIDMARegisters.h"
#include "module/BoardMap.h"
#include "sim/board/ReceiveData.h"
#include "transmit/SequencerRegisters.h"

using namespace acquisition;
using namespace std::chrono_literals;
namespace map = kaldo::board;
namespace dma = kaldo::pcidma;
namespace seq = kaldo::sequencer;

namespace {

// A receive that takes as long as the test wants: it holds the activity thread in the middle of
// an entry, after its trigger and before its transfer is launched.
class HeldReceive : public sim::EchoSource {
public:
    void Fill(const sim::BoardModel&, const sim::ReceiveSetup&, int16_t*) override {
        entered = true;
        while (!released) std::this_thread::sleep_for(1ms);
    }
    std::atomic<bool> entered{false};
    std::atomic<bool> released{false};
};

template <class Condition>
bool Eventually(Condition done, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

class StopTest : public AcquisitionTest {
protected:
    uint32_t FifoCount() { return Board().Peek(map::DMA_BAR, dma::WR_FIFO_COUNT); }
};

}  // namespace

// After TriggerStop the sequencer finishes the entry it has triggered and launches that entry's
// transfer afterwards: the wait covers it, so the host may free its buffers once it returns.
TEST_F(StopTest, WaitingForTransfersCoversTheEntryInProgress) {
    auto held = std::make_shared<HeldReceive>();
    Board().AttachEchoSource(held);
    StartOneEntry();
    ASSERT_TRUE(Eventually([&] { return held->entered.load(); }));
    module->TriggerStop();
    std::thread release([&] {
        std::this_thread::sleep_for(100ms);
        held->released = true;
    });
    EXPECT_FALSE(module->WaitForPendingTransfers());
    const uint64_t done = Board().PcieDmaTablesDone();
    release.join();
    EXPECT_EQ(done, 1u) << "the wait returned before the entry's transfer was launched";
    EXPECT_EQ(Board().Transfers(), 1u);
}

// Deleting the module while the engine works through a slow transfer: the module waits for the
// board's DMA before the device unlocks the buffers, so nothing is left queued for the engine to
// resume into the next session's memory.
TEST_F(StopTest, DeletingTheModuleDrainsTheEngineFirst) {
    Board().SetPcieDmaSlow(2 << 20);  // a frame of 64 KiB takes 31 ms
    StartOneEntry();
    ASSERT_TRUE(Eventually([&] { return FifoCount() != 0; }));
    module.reset();
    EXPECT_EQ(FifoCount(), 0u);
    EXPECT_EQ(Board().PcieDmaTablesDropped(), 0u);
    EXPECT_TRUE(logger->Messages(velor::FATAL).empty());
    module.reset(GetOstrel(0, logger));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(Board().PcieDmaDescriptorErrors(), 0u);
}

// An engine that never finishes cannot be drained: the failure is reported, and closing the
// device drops what the engine still held, so the next session's engine starts empty.
TEST_F(StopTest, AnEngineThatNeverFinishesIsReportedAndDroppedAtClose) {
    Board().SetPcieDmaStalled();
    StartOneEntry();
    ASSERT_TRUE(Eventually([&] { return FifoCount() != 0; }));
    module.reset();
    const uint64_t tablesRun = Board().PcieDmaTablesRun();
    EXPECT_EQ(logger->Messages(velor::FATAL),
              (std::vector<std::string>{"Failed to drain DMA before unlocking its buffers: the "
                                        "PCIe DMA engine did not finish its transfers"}));
    EXPECT_GE(Board().PcieDmaTablesDropped(), 1u);
    EXPECT_EQ(FifoCount(), 0u);
    module.reset(GetOstrel(0, logger));
    Board().SetPcieDmaStalled(false);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(Board().PcieDmaDescriptorErrors(), 0u);
    EXPECT_EQ(Board().PcieDmaTablesRun(), tablesRun);
    EXPECT_EQ(Board().PcieDmaTablesDone(), 0u);
}

// A host may delete its module from one of its callbacks: the device closes on the interrupt
// thread itself, and the board can be opened again.
TEST_F(ModuleTest, ACallbackMayDeleteItsOwnModule) {
    auto& board = bus.GetBoard(0);
    IOstrel* raw = module.release();
    std::atomic<bool> deleted{false};
    raw->ScheduleReceive(0, 0, 1, 0, 1, 0, [raw, &deleted] {
        delete raw;
        deleted = true;
    });
    board.RaiseInterrupt(1);
    ASSERT_TRUE(board.WaitForInterrupts());
    EXPECT_TRUE(deleted);
    EXPECT_EQ(bus.OpenDevices(), 0u);
    EXPECT_EQ(bus.LockedBuffers(), 0u);
    module.reset(GetOstrel(0, logger));
    std::atomic<int> calls{0};
    module->ScheduleReceive(0, 0, 1, 0, 1, 0, [&calls] { ++calls; });
    board.RaiseInterrupt(1);
    ASSERT_TRUE(board.WaitForInterrupts());
    EXPECT_EQ(calls, 1);
}

// Callbacks sync on the interrupt thread while the host enables the sequencer again and again:
// each enable leaves both enable levels set (a sync's read-modify-write would write back the
// levels it read before the dispatcher's reset or before the host's own enable), and every sync
// is one store.
TEST_F(ModuleTest, SyncsFromCallbacksNeverUndoTheHostsEnable) {
    auto& board = bus.GetBoard(0);
    std::atomic<uint64_t> syncs{0};
    IOstrel* m = module.get();
    module->ScheduleReceive(0, 0, 1, 0, 1, 0, [m, &syncs] {
        m->SyncReceive();
        m->SyncTransfer();
        ++syncs;
    });
    std::atomic<bool> done{false};
    std::thread storm([&] {
        while (!done) {
            board.RaiseInterrupt(1);
            board.WaitForInterrupts();
        }
    });
    const uint64_t command = map::SEQUENCER + seq::COMMAND;
    constexpr int ENABLES = 200;
    int lostEnables = 0;
    for (int i = 0; i < ENABLES; ++i) {
        module->EnableSequencer(1);
        if ((board.Peek(map::BAR, command) & 3) != 3) ++lostEnables;
    }
    done = true;
    storm.join();
    ASSERT_TRUE(board.WaitForInterrupts());
    EXPECT_EQ(lostEnables, 0);
    EXPECT_GT(syncs, uint64_t{ENABLES}) << "the callbacks synced meanwhile";
    EXPECT_EQ(board.SequencerStrobes(4), syncs + ENABLES);
    bus.ClearAccesses();
    m->SyncReceive();
    const auto accesses = bus.Accesses();
    ASSERT_EQ(accesses.size(), 1u);
    EXPECT_TRUE(accesses[0].write);
    EXPECT_EQ(accesses[0].value, 0x13u) << "the strobe with the enable levels, in one store";
}

// A host far behind its board: events of one source raised while its callback is held are all
// delivered, each turning the queue once, so every callback meets its own entries.
TEST_F(ModuleTest, CallbacksRotateOncePerEventHoweverFarBehind) {
    auto& board = bus.GetBoard(0);
    std::atomic<bool> release{false};
    std::mutex mutex;
    std::string order;
    for (const char name : std::string("ABC")) {
        module->ScheduleReceive(0, 0, 1, 0, 1, 0, [&, name] {
            while (!release) std::this_thread::sleep_for(1ms);
            std::lock_guard lock(mutex);
            order += name;
        });
    }
    std::atomic<uint64_t> overflows{0};
    module->RegisterReceiveOverflowCallback([&overflows] { ++overflows; });
    constexpr int EVENTS = 6000;  // beyond any queue of interrupts
    for (int i = 0; i < EVENTS; ++i) {
        board.RaiseInterrupt(1);
        board.RaiseInterrupt(5);
    }
    release = true;
    ASSERT_TRUE(board.WaitForInterrupts(60s));
    EXPECT_EQ(board.InterruptsDropped(), 0u);
    EXPECT_EQ(overflows, uint64_t{EVENTS});
    std::string expected;
    for (int i = 0; i < EVENTS / 3; ++i) expected += "ABC";
    std::lock_guard lock(mutex);
    EXPECT_EQ(order, expected);
}

namespace {

// How the host gives a ring's buffer back: ReleaseDMABuffer after one transfer of the whole
// buffer, or after transfers of each entry into its own part of it (a transfer at an address
// inside the buffer is locked as a buffer of its own), or ReleaseHostBuffer for each transfer.
enum class Release { Whole, IntoParts, EachTransfer };

class ReleaseTest : public AcquisitionTest, public testing::WithParamInterface<Release> {
protected:
    static constexpr uint32_t ENTRIES = 4;
    static constexpr size_t RECEIVE = 256 * 64;

    bool Parts() const { return GetParam() != Release::Whole; }
    uint8_t* Part(uint32_t e) const { return buffer.bytes + (Parts() ? e * RECEIVE : 0); }
    size_t PartBytes() const { return Parts() ? RECEIVE : buffer.size; }
    uint32_t Programs() const { return Parts() ? ENTRIES : 1; }

    void ProgramRing() {
        module->SetNumberOfFirings(1);
        module->SetRxChannelMapping(ScrambledMap(), MAP_ID);
        module->SetNTriggers(ENTRIES);
        module->LockDMABuffer(buffer.bytes, buffer.size, false);
        for (uint32_t e = 0; e < ENTRIES; ++e) {
            module->SetTrigger(200, false, static_cast<uint16_t>(e), false);
            module->ScheduleReceive(e, e * RECEIVE, RECEIVE / 64, 0, 1, MAP_ID, {});
        }
        for (uint32_t p = 0; p < Programs(); ++p) {
            module->PrepareTransferRXBufferToHost(p, Part(p), PartBytes(), p * RECEIVE, false);
            module->ScheduleTransferRXBufferToHost(Parts() ? p : ENTRIES - 1, p, {});
        }
        module->MarkEntriesAsReadyForReceive(0, ENTRIES - 1);
        module->MarkEntriesAsReadyForTransfer(0, ENTRIES - 1);
    }
    void ReleaseBuffer() {
        if (GetParam() != Release::EachTransfer) return module->ReleaseDMABuffer(buffer.bytes);
        for (uint32_t p = 0; p < Programs(); ++p)
            module->ReleaseHostBuffer(Part(p), PartBytes(), p * RECEIVE);
    }
    // Two rounds of the ring, then a clean stop.
    void RunTwoRounds() {
        const uint64_t triggers = Board().Triggers();
        module->EnableSequencer(1);
        module->TriggerStart();
        ASSERT_TRUE(Eventually([&] { return Board().Triggers() >= triggers + 2 * ENTRIES; }));
        module->TriggerStop();
        module->WaitForPendingTransfers();
    }
    // The descriptor table transfer program p launches, by its bus address.
    uint64_t ProgramTable(uint32_t p) const {
        const BoardMemory memory{bus.GetBoard(0)};
        const uint64_t program = map::SEQUENCER + seq::TRANSFER_PROGRAMS + 48 * p;
        return uint64_t{memory.Get(program + 4)} << 32 | memory.Get(program + 8 + 4);
    }

    HostBuffer buffer{ENTRIES * RECEIVE};
};

}  // namespace

// Once the buffer is given back the memory is the host's again: a restart without reprogramming
// replays the transfer programs, which now launch a disarmed table held by the driver, never a
// table that was unlocked. The board counts descriptor errors and writes nothing into the memory.
TEST_P(ReleaseTest, AReleasedBufferIsNeverWrittenAgain) {
    ProgramRing();
    RunTwoRounds();
    ASSERT_EQ(Board().PcieDmaDescriptorErrors(), 0u);
    module->ResetCallbacks();
    ReleaseBuffer();
    EXPECT_EQ(bus.LocksOverlapping(buffer.bytes, buffer.size), 0u);
    for (uint32_t p = 0; p < Programs(); ++p)
        EXPECT_NE(bus.BusToHost(ProgramTable(p), 4096), nullptr) << "program " << p;
    std::memset(buffer.bytes, 0x5A, buffer.size);
    RunTwoRounds();
    size_t overwritten = 0;
    for (size_t i = 0; i < buffer.size; ++i) overwritten += buffer.bytes[i] != 0x5A;
    EXPECT_EQ(overwritten, 0u) << "bytes the board wrote into released memory";
    EXPECT_GE(Board().PcieDmaDescriptorErrors(), 2u * Programs());
}

std::string ReleaseName(const testing::TestParamInfo<Release>& info) {
    const char* names[] = {"Whole", "IntoParts", "EachTransfer"};
    return names[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Transfers, ReleaseTest,
                         testing::Values(Release::Whole, Release::IntoParts, Release::EachTransfer),
                         ReleaseName);
