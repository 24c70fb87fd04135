// The board's half of an acquisition, one trigger at a time: synchronisation, readiness ranges,
// overflows and the faults of the receive and transfer path. Manual stepping keeps these free of
// sleeps; each step fires entries on the test's thread.

#include <chrono>
#include <thread>

#include "../common/Failure.h"
#include "Acquisition.h"
#include "datapath/PCIDMARegisters.h"
#include "module/BoardMap.h"

using namespace acquisition;
using namespace std::chrono_literals;
namespace map = kaldo::board;
namespace dma = kaldo::pcidma;

namespace {

class BoardSequencing : public AcquisitionTest {
protected:
    // A frame of `firings` entries into one buffer, stepped by hand, the sequencer enabled and
    // triggers running. The steps lap the host without waiting for its callbacks, so these check
    // frames on the stepping thread, between steps, never in the transfer callback (which would
    // read a buffer the next step's transfer is writing).
    void Start(uint32_t firings, uint32_t samples = 64) {
        Board().SetManualStepping();
        Plan plan;
        plan.firings = firings;
        plan.buffers = 1;
        plan.samples = samples;
        Program(plan, {}, {}, false);
        module->EnableSequencer(1);
        module->TriggerStart();
    }
    std::vector<int16_t> Ddr4Rows(uint32_t entry) {
        std::vector<int16_t> rows(size_t{plan.samples} * 32);
        Board().ReadDdr4(entry * plan.ReceiveBytes(), rows.data(), plan.ReceiveBytes());
        return rows;
    }
    size_t Count(std::vector<uint32_t> Events::*list) {
        EXPECT_TRUE(Board().WaitForInterrupts());
        std::lock_guard lock(events.mutex);
        return (events.*list).size();
    }
};

}  // namespace

// An entry that asks for synchronisation waits for it; strobes given before are one latch. With
// the synchronisation mode bit the entry waits for a software trigger instead.
class SynchronisedEntry : public BoardSequencing, public testing::WithParamInterface<bool> {};

TEST_P(SynchronisedEntry, WaitsForItsStrobe) {
    const bool syncMode = GetParam();
    Start(2);
    module->SetTrigger(plan.period, true, 1, syncMode);
    EXPECT_EQ(Board().Step(5), 1u) << "entry 1 waits";
    EXPECT_EQ(Board().SequencerEntry(), 1u);
    for (int i = 0; i < 2; ++i) syncMode ? module->SWTrigger() : module->TriggerSync();
    EXPECT_EQ(Board().Step(5), 2u) << "two strobes let entry 1 pass once";
}

INSTANTIATE_TEST_SUITE_P(Strobe, SynchronisedEntry, testing::Values(false, true),
                         [](const auto& info) {
                             return info.param ? "SoftwareTrigger" : "TriggerSync";
                         });

// Receives and transfers happen only inside their readiness ranges, which may wrap around the
// end of the table.
TEST_F(BoardSequencing, ReadinessRangesChooseTheEntries) {
    Start(4);
    module->MarkEntriesAsReadyForReceive(3, 0);
    module->MarkEntriesAsReadyForTransfer(1, 2);  // entry 3 transfers the frame: not inside
    EXPECT_EQ(Board().Step(4), 4u);
    EXPECT_EQ(Board().Receives(), 2u);
    EXPECT_EQ(Count(&Events::receives), 2u);
    EXPECT_EQ(Board().Transfers(), 0u);
    EXPECT_EQ(Ddr4Rows(0), ExpectedReceive(plan, 0));
    EXPECT_EQ(Ddr4Rows(3), ExpectedReceive(plan, 3));
    uint32_t untouched;
    Board().ReadDdr4(plan.ReceiveBytes(), &untouched, 4);
    EXPECT_EQ(untouched, plan.ReceiveBytes() / 4) << "entry 1 received nothing";
}

// Without waiting, a receive (transfer) into an entry whose previous one is unacknowledged raises
// its overflow and goes on; with waiting, the sequencer stops at that entry until the syncs
// acknowledge it, oldest first.
TEST_F(BoardSequencing, OverflowsAndWaitingForTheSync) {
    Start(2);
    EXPECT_EQ(Board().Step(2), 2u);
    EXPECT_EQ(Board().Step(2), 2u);
    ASSERT_TRUE(Board().WaitForInterrupts());
    {
        std::lock_guard lock(events.mutex);
        EXPECT_EQ(events.receiveOverflows, 2u);
        EXPECT_EQ(events.transferOverflows, 1u);
        EXPECT_EQ(events.receives.size(), 4u) << "an overflowing receive still completes";
    }
    module->EnableWaitOnReceiveOverflow();
    EXPECT_EQ(Board().Step(2), 0u);
    module->SyncReceive();  // acknowledges the first receive of entry 0, not the second
    EXPECT_EQ(Board().Step(2), 0u);
    module->SyncReceive();
    module->SyncReceive();
    EXPECT_EQ(Board().Step(2), 1u) << "entry 0 is free, entry 1 still has one outstanding";
    // Enabling the sequencer starts a fresh count at entry 0 (and clears the waits).
    module->EnableSequencer(1);
    module->EnableWaitOnReceiveOverflow();
    module->EnableWaitOnTransferOverflow();
    EXPECT_EQ(Board().Step(1), 1u);
    EXPECT_EQ(Board().SequencerEntry(), 1u) << "entry 0 fired first";
    EXPECT_EQ(Board().Step(5), 1u);
    EXPECT_EQ(Board().ReceiveOverflows(), 2u);
    EXPECT_EQ(Board().TransferOverflows(), 1u);
}

// The transfer program is replayed as the board's own register writes, in the program's order.
TEST_F(BoardSequencing, TransferProgramsAreReplayedAsTheBoardsOwnWrites) {
    Start(1);
    bus.ClearAccesses();
    ASSERT_EQ(Board().Step(1), 1u);
    std::vector<uint64_t> replayed;
    for (const auto& a : bus.Accesses()) {
        if (a.byBoard) {
            EXPECT_TRUE(a.write);
            EXPECT_EQ(a.bar, map::DMA_BAR);
            replayed.push_back(a.offset);
        }
    }
    EXPECT_EQ(replayed,
              (std::vector<uint64_t>{dma::WR_TABLE_HI, dma::WR_TABLE_LO, dma::WR_FIFO_ADDR_HI,
                                     dma::WR_FIFO_ADDR_LO, dma::WR_TABLE_SIZE, dma::WR_LAST_PTR}));
    EXPECT_TRUE(FrameInPlace(0));
    EXPECT_EQ(Count(&Events::transfers), 1u);
}

// The dispatcher stops halfway through a receive: half the rows reach DDR4, nothing is announced,
// the sequencer waits, and the reset of EnableSequencer recovers.
TEST_F(BoardSequencing, DispatcherStallsMidReceive) {
    Start(2);
    Board().SetDispatcherStallsMidReceive();
    EXPECT_EQ(Board().Step(1), 1u);
    EXPECT_TRUE(Board().FaultFired(sim::BoardFault::DispatcherStalled));
    const std::vector<int16_t> rows = Ddr4Rows(0), expected = ExpectedReceive(plan, 0);
    const size_t half = rows.size() / 2;
    EXPECT_TRUE(std::equal(rows.begin(), rows.begin() + half, expected.begin()));
    EXPECT_FALSE(std::equal(rows.begin() + half, rows.end(), expected.begin() + half));
    EXPECT_EQ(Board().Step(3), 0u);
    EXPECT_EQ(Count(&Events::receives), 0u);
    Board().SetDispatcherStallsMidReceive(false);
    module->EnableSequencer(1);
    EXPECT_EQ(Board().Step(1), 1u);
    EXPECT_EQ(Ddr4Rows(0), expected);
    EXPECT_EQ(Count(&Events::receives), 1u);
}

// The engine stops in the middle of a table: the pieces before it are in host memory, the FIFO
// count shows the rest, no done flag and no interrupt; once it goes on the frame completes.
TEST_F(BoardSequencing, EngineStallsMidTable) {
    bus.SetFragmentation(sim::Fragmentation::EveryPage);
    Start(4, 256);  // a 64 KiB frame: 16 descriptors of one page
    Board().SetPcieDmaStalled(true, 5);
    EXPECT_EQ(Board().Step(4), 4u);
    EXPECT_TRUE(Board().FaultFired(sim::BoardFault::PcieDmaStalled));
    EXPECT_EQ(Board().Peek(map::DMA_BAR, dma::WR_FIFO_COUNT), 11u);
    const std::vector<int16_t> first = ExpectedReceive(plan, 0), second = ExpectedReceive(plan, 1);
    EXPECT_EQ(std::memcmp(buffers[0]->bytes, first.data(), 4 * 4096), 0);
    EXPECT_EQ(std::memcmp(buffers[0]->bytes + 4 * 4096, second.data(), 4096), 0);
    EXPECT_EQ(buffers[0]->bytes[5 * 4096], 0xEE);
    EXPECT_EQ(Count(&Events::transfers), 0u);
    Board().SetPcieDmaStalled(false);
    Board().Step(0);
    EXPECT_TRUE(FrameInPlace(0));
    EXPECT_EQ(Board().Peek(map::DMA_BAR, dma::WR_FIFO_COUNT), 0u);
    EXPECT_EQ(Count(&Events::transfers), 1u);
}

// A descriptor whose DDR4 source runs past the end is a descriptor error of the engine: counted,
// nothing copied, the table never done, and nothing thrown anywhere.
TEST_F(BoardSequencing, SourceBeyondDdr4IsADescriptorError) {
    Start(1);
    HostBuffer far(8192);
    module->PrepareTransferRXBufferToHost(7, far.bytes, far.size, (size_t{8} << 30) - 4096, false);
    module->ScheduleTransferRXBufferToHost(0, 7, {});
    EXPECT_EQ(Board().Step(1), 1u);
    EXPECT_EQ(Board().PcieDmaDescriptorErrors(), 1u);
    EXPECT_EQ(Board().PcieDmaTablesDone(), 0u);
    EXPECT_EQ(far.bytes[0], 0xEE);
    EXPECT_EQ(Count(&Events::transfers), 0u);
}

// A slow engine takes its time: 64 KiB at 2 MB/s is at least 30 ms.
TEST_F(AcquisitionTest, SlowEngine) {
    Board().SetPcieDmaSlow(2000000);
    HostBuffer buffer(65536);
    const auto start = std::chrono::steady_clock::now();
    module->TransferRXBufferToHost(buffer.bytes, buffer.size, 0, false);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
    EXPECT_TRUE(Board().FaultFired(sim::BoardFault::PcieDmaSlow));
    uint32_t word;
    std::memcpy(&word, buffer.bytes + 65532, 4);
    EXPECT_EQ(word, 65532u / 4);
}

// On its own thread the board keeps each entry's time: never faster than its ticks allow.
TEST_F(AcquisitionTest, TriggersKeepTheirTime) {
    Plan plan;
    plan.firings = 2;
    plan.buffers = 1;
    plan.samples = 16;
    plan.period = 200;
    sim::BoardTiming timing = Board().Timing();
    timing.sequencerTick = std::chrono::microseconds(10);  // 2 ms per trigger
    Board().SetTiming(timing);
    Program(plan, {}, {});
    module->EnableSequencer(1);
    const auto start = std::chrono::steady_clock::now();
    module->TriggerStart();
    std::this_thread::sleep_for(40ms);
    module->TriggerStop();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    const uint64_t triggers = Board().Triggers();
    EXPECT_GT(triggers, 0u);
    EXPECT_LE(triggers, static_cast<uint64_t>(elapsed / 2ms) + 1);
    std::this_thread::sleep_for(10ms);
    EXPECT_EQ(Board().Triggers(), triggers) << "stopped triggers fire nothing";
}

// A receive whose rows would leave the board's DDR4 is refused by the memory: a dispatcher error
// that the board counts and logs as its own access. Nothing lands, the receive does not complete
// and the next entry receives as usual.
TEST_F(BoardSequencing, ReceiveBeyondTheBoardsMemoryIsADispatcherError) {
    constexpr uint64_t GIB = uint64_t{1} << 30;
    Board().SetDdr4Size(GIB);
    Start(2);
    const uint64_t beyond = GIB - plan.ReceiveBytes() / 2;  // the second half would not fit
    module->ScheduleReceive(0, beyond, plan.samples, plan.rxStart, plan.decimation, MAP_ID, [] {});
    bus.ClearAccesses();
    EXPECT_EQ(Board().Step(2), 2u);
    EXPECT_EQ(Board().DispatcherErrors(), 1u);
    EXPECT_EQ(Board().Receives(), 1u) << "only entry 1 received";
    size_t logged = 0;
    for (const sim::Access& a : bus.Accesses()) {
        logged += a.byBoard && a.bar == map::BAR && a.offset == map::RX_DMA_DISPATCHER &&
                  a.value == static_cast<uint32_t>(beyond);
    }
    EXPECT_EQ(logged, 1u);
    uint32_t word;
    Board().ReadDdr4(beyond, &word, 4);
    EXPECT_EQ(word, beyond / 4) << "nothing written below the end either";
    EXPECT_EQ(Ddr4Rows(1), ExpectedReceive(plan, 1));
}
