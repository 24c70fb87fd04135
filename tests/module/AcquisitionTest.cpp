// Whole acquisitions through IOstrel on the simulated board: the board runs the sequence by itself,
// its data reaches the host buffers byte for byte, the callbacks arrive in schedule order, a host
// that falls behind is told of overflows or, with waiting on overflow, loses nothing.

#include <chrono>
#include <deque>
#include <thread>

#include "../common/Eventually.h"
#include "Acquisition.h"

using namespace acquisition;
using namespace std::chrono_literals;

namespace {

constexpr uint32_t CYCLES = 3;

// The order a cycle of the ring gives: entries 0..n-1, buffers 0..m-1, cycle after cycle.
std::vector<uint32_t> Cycles(uint32_t count, size_t length) {
    std::vector<uint32_t> order;
    for (size_t i = 0; i < length; ++i) order.push_back(static_cast<uint32_t>(i % count));
    return order;
}

void ExpectScheduleOrder(Events& events, const Plan& plan) {
    std::lock_guard lock(events.mutex);
    EXPECT_EQ(events.receives, Cycles(plan.Entries(), events.receives.size()));
    EXPECT_EQ(events.transfers, Cycles(plan.buffers, events.transfers.size()));
    for (size_t i = 0; i < events.framesInPlace.size(); ++i) {
        EXPECT_TRUE(events.framesInPlace[i]) << "transfer callback " << i;
    }
}

}  // namespace

class ContinuousAcquisition : public AcquisitionTest, public testing::WithParamInterface<bool> {};

// A brought-up board runs three full cycles by itself; a host that keeps up takes every frame in
// its transfer callback.
TEST_P(ContinuousAcquisition, EveryByteArrivesAndCallbacksFollowTheSchedule) {
    for (int step = 1; step <= 4; ++step) module->Initialize(step);
    Plan plan;
    plan.testPatterns = GetParam();
    Program(
        plan, [m = module.get()](uint32_t) { m->SyncReceive(); },
        [m = module.get()](uint32_t) { m->SyncTransfer(); });
    module->EnableSequencer(1);
    // The board never overwrites a buffer its callback is still reading, however slow the host.
    module->EnableWaitOnReceiveOverflow();
    module->EnableWaitOnTransferOverflow();
    module->TriggerStart();
    const size_t receives = CYCLES * plan.Entries(), transfers = CYCLES * plan.buffers;
    ASSERT_TRUE(events.WaitFor([&](Events& ev) {
        return ev.receives.size() >= receives && ev.transfers.size() >= transfers;
    }));
    module->TriggerStop();
    testing::internal::CaptureStdout();
    EXPECT_FALSE(module->WaitForPendingTransfers());
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(Board().WaitForInterrupts());
    ExpectScheduleOrder(events, plan);
    EXPECT_EQ(events.receiveOverflows + events.transferOverflows, 0u);
    EXPECT_GE(Board().Triggers(), receives);
    EXPECT_EQ(Board().PcieDmaDescriptorErrors(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Data, ContinuousAcquisition, testing::Values(true, false),
                         [](const auto& info) {
                             return info.param ? "TestPatterns" : "FrontEndData";
                         });

// A host that takes up its data later than it arrives: the callbacks only queue the events, and
// the host thread consumes them with a pause each, checking each frame before it syncs.
class SlowHost : public AcquisitionTest {
protected:
    struct Work {
        bool transfer;
        uint32_t id;
    };

    void Run(bool waitOnOverflow, size_t frames) {
        Plan plan;
        plan.period = 100;
        Program(
            plan,
            [this](uint32_t e) {
                Push({false, e});
            },
            [this](uint32_t b) {
                Push({true, b});
            },
            waitOnOverflow);
        module->EnableSequencer(1);
        if (waitOnOverflow) {
            module->EnableWaitOnReceiveOverflow();
            module->EnableWaitOnTransferOverflow();
        }
        module->TriggerStart();
        if (!waitOnOverflow) {
            // The host starts late: the board has gone around twice before the first sync.
            const auto limit = std::chrono::steady_clock::now() + 20s;
            while (Board().Triggers() <= 2 * plan.Entries() &&
                   std::chrono::steady_clock::now() < limit) {
                std::this_thread::sleep_for(1ms);
            }
        }
        while (consumed < frames) {
            const Work work = Pop();
            if (work.transfer) {
                std::this_thread::sleep_for(2ms);
                if (waitOnOverflow) inPlaceWhenConsumed.push_back(FrameInPlace(work.id));
                module->SyncTransfer();
                ++consumed;
            } else {
                module->SyncReceive();
            }
        }
        module->TriggerStop();
    }
    void Push(Work work) {
        {
            std::lock_guard lock(queueMutex);
            queue.push_back(work);
        }
        queueChanged.notify_all();
    }
    Work Pop() {
        std::unique_lock lock(queueMutex);
        EXPECT_TRUE(queueChanged.wait_for(lock, 20s, [this] { return !queue.empty(); }));
        if (queue.empty()) return {true, 0};
        const Work work = queue.front();
        queue.pop_front();
        return work;
    }

    std::mutex queueMutex;
    std::condition_variable queueChanged;
    std::deque<Work> queue;
    size_t consumed = 0;
    std::vector<bool> inPlaceWhenConsumed;
};

TEST_F(SlowHost, WaitingOnOverflowLosesNothing) {
    Run(true, 12);
    ASSERT_TRUE(Board().WaitForInterrupts());
    EXPECT_EQ(Board().ReceiveOverflows(), 0u);
    EXPECT_EQ(Board().TransferOverflows(), 0u);
    EXPECT_EQ(events.receiveOverflows + events.transferOverflows, 0u);
    EXPECT_EQ(inPlaceWhenConsumed, std::vector<bool>(inPlaceWhenConsumed.size(), true));
    ExpectScheduleOrder(events, plan);
}

TEST_F(SlowHost, WithoutWaitingTheHostIsToldOfOverflows) {
    Run(false, 8);
    std::this_thread::sleep_for(5ms);  // a trigger that was firing as they stopped
    ASSERT_TRUE(Board().WaitForInterrupts());
    std::lock_guard lock(events.mutex);
    EXPECT_GT(events.receiveOverflows, 0u);
    EXPECT_GT(events.transferOverflows, 0u);
    EXPECT_EQ(events.receiveOverflows, Board().ReceiveOverflows());
    EXPECT_EQ(events.transferOverflows, Board().TransferOverflows());
}

// A large software transfer of what the sequencer's receives wrote: four receives of 2 MiB each,
// stepped by hand, then 8 MiB in one TransferRXBufferToHost over scattered host pages.
TEST_F(AcquisitionTest, LargeTransferOfReceivedData) {
    Board().SetManualStepping();
    bus.SetFragmentation(sim::Fragmentation::Random, 11);
    Plan plan;
    plan.buffers = 1;
    plan.samples = 32768;
    plan.testPatterns = true;
    Program(plan, {}, {});
    module->EnableSequencer(1);
    module->TriggerStart();
    ASSERT_EQ(Board().Step(plan.firings), plan.firings);
    module->TriggerStop();
    Board().SetManualStepping(false);  // the engine runs on the board's own thread again
    HostBuffer whole(plan.FrameBytes());
    ASSERT_EQ(whole.size, size_t{8} << 20);
    module->TransferRXBufferToHost(whole.bytes, whole.size, 0, false);
    for (uint32_t e = 0; e < plan.firings; ++e) {
        const std::vector<int16_t> expected = ExpectedReceive(plan, e);
        ASSERT_EQ(std::memcmp(whole.bytes + e * plan.ReceiveBytes(), expected.data(),
                              plan.ReceiveBytes()),
                  0)
            << "entry " << e;
    }
}

// The host deletes the module while the board is running the sequence: the dispatcher's reset
// stops the sequencer, the device unlocks the buffers before anything is freed, and the board
// stays quiet afterwards.
TEST_F(AcquisitionTest, DeletingTheModuleWhileTheSequenceRuns) {
    Plan plan;
    plan.period = 50;
    Program(
        plan, [m = module.get()](uint32_t) { m->SyncReceive(); },
        [m = module.get()](uint32_t) { m->SyncTransfer(); }, false);  // it laps: no checks
    module->EnableSequencer(1);
    module->TriggerStart();
    ASSERT_TRUE(events.WaitFor([](Events& ev) { return ev.transfers.size() >= 4; }));
    module.reset();
    EXPECT_EQ(bus.OpenDevices(), 0u);
    EXPECT_EQ(bus.LockedBuffers(), 0u);
    const uint64_t triggers = Board().Triggers();
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(Board().Triggers(), triggers);
}

// Real-time pace fires each entry at its time after the last; fast pace fires the next entry as
// soon as the board may, whatever the entries' times: more triggers than real time could give.
TEST_F(AcquisitionTest, PaceOfTheTriggers) {
    Plan plan;
    plan.firings = 2;
    plan.buffers = 1;
    plan.samples = 64;
    plan.period = 20000;  // 20 ms from one trigger to the next
    Program(plan, {}, {}, false);
    for (const sim::Pace pace : {sim::Pace::Realtime, sim::Pace::Fast}) {
        SCOPED_TRACE(pace == sim::Pace::Fast ? "fast" : "real time");
        Board().SetPace(pace);
        const uint64_t before = Board().Triggers();
        // The schedule starts at the enable: the first trigger at once, then one each 20 ms, at
        // most, in the time read after the count.
        const auto start = std::chrono::steady_clock::now();
        module->EnableSequencer(1);
        module->TriggerStart();
        const auto realTimeMost = [&](uint64_t fired) {
            return fired <=
                   1u + static_cast<uint64_t>((std::chrono::steady_clock::now() - start) / 20ms);
        };
        if (pace == sim::Pace::Realtime) {
            EXPECT_TRUE(Eventually([&] { return Board().Triggers() - before >= 3; }));
            for (int i = 0; i < 5; ++i, std::this_thread::sleep_for(7ms)) {
                EXPECT_TRUE(realTimeMost(Board().Triggers() - before));
            }
        } else {
            EXPECT_TRUE(Eventually([&] {
                const uint64_t fired = Board().Triggers() - before;
                return fired > 20 && !realTimeMost(fired - 20);  // 20 more than real time gives
            }));
        }
        module->TriggerStop();
    }
    ASSERT_TRUE(Board().WaitForInterrupts());
}
