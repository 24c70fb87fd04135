// Interrupt delivery: one at a time on each board's interrupt thread, in order, and stopping that
// waits for a dispatcher still running.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "SimTestSupport.h"

namespace {

using namespace platform;
using namespace std::chrono_literals;
namespace map = kaldo::board;

// Dispatches in progress on the whole bus, and the most seen at once.
std::atomic<int> dispatching{0};
std::atomic<int> mostDispatching{0};

// The driver's side: reads IRQ_SOURCE, acknowledges it (unless told to forget) and records what
// it saw.
struct Handler {
    volatile uint32_t* irqSource = nullptr;
    std::atomic<bool> acknowledge{true};
    std::function<void()> during;  // runs inside the dispatch
    std::mutex mutex;
    std::vector<uint32_t> sources;
    std::atomic<uint64_t> thread{0};

    static void Dispatch(void* context) {
        auto* self = static_cast<Handler*>(context);
        const int now = ++dispatching;
        int most = mostDispatching.load();
        while (now > most && !mostDispatching.compare_exchange_weak(most, now)) {
        }
        self->thread = simtest::ThreadId();
        const uint32_t source = *self->irqSource;
        if (self->acknowledge) *self->irqSource = 1;
        if (self->during) self->during();
        {
            std::lock_guard lock(self->mutex);
            self->sources.push_back(source);
        }
        --dispatching;
    }
};

class SimInterrupts : public simtest::OpenBoardTest {
protected:
    size_t Boards() const override { return 2; }
    void Enable(Handler& handler, DeviceHandle device, uint8_t* bar) {
        handler.irqSource = reinterpret_cast<volatile uint32_t*>(bar + map::IRQ_SOURCE);
        ASSERT_EQ(IntEnable(device, &Handler::Dispatch, &handler), STATUS_SUCCESS);
    }
};

// Each board delivers on its own interrupt thread, one interrupt at a time and in order; a board
// whose dispatcher is slow holds up only its own interrupts.
TEST_F(SimInterrupts, DeliversInOrderOneAtATimeOnEachBoardsOwnThread) {
    DeviceInfo info{};
    DeviceHandle second = Open(1, &info);
    mostDispatching = 0;
    Handler slow, other;
    std::atomic<bool> release{false}, slowRunning{false};
    slow.during = [&] {
        slowRunning = true;
        while (!release) std::this_thread::sleep_for(1ms);
    };
    Enable(slow, handle, bar4);
    Enable(other, second, reinterpret_cast<uint8_t*>(info.items[1].userAddress));
    std::vector<uint32_t> raised;
    for (uint32_t source = 0; source < 20; ++source) {
        Board(0).RaiseInterrupt(source);
        raised.push_back(source);
    }
    // Board 0's first dispatch is under way, and held, before board 1 raises anything.
    for (int waited = 0; waited < 5000 && !slowRunning; ++waited) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(slowRunning);
    for (uint32_t source = 0; source < 20; ++source) Board(1).RaiseInterrupt(100 + source);
    ASSERT_TRUE(Board(1).WaitForInterrupts()) << "board 1 does not wait for board 0's dispatcher";
    EXPECT_EQ(Board(0).InterruptsDelivered(), 0u);
    release = true;
    ASSERT_TRUE(Board(0).WaitForInterrupts());
    EXPECT_EQ(slow.sources, raised);
    EXPECT_EQ(other.sources.size(), 20u);
    EXPECT_EQ(other.sources.front(), 100u);
    EXPECT_EQ(mostDispatching, 2) << "the boards dispatch at the same time, each one at a time";
    EXPECT_EQ(Board(0).InterruptsDelivered(), 20u);
    EXPECT_EQ(Board(0).InterruptsAcknowledged(), 20u);
    EXPECT_NE(slow.thread, simtest::ThreadId());
    EXPECT_NE(slow.thread, other.thread) << "one interrupt thread per board";
    // The handlers' register accesses trapped on their boards' interrupt threads.
    for (const auto& access : bus.Accesses()) {
        EXPECT_EQ(access.thread, access.board == 0 ? slow.thread.load() : other.thread.load());
    }
}

TEST_F(SimInterrupts, IrqSourceReadsTheLatestRaisedBetweenDeliveries) {
    Board().RaiseInterrupt(6);
    EXPECT_EQ(Read(map::IRQ_SOURCE), 6u);
    EXPECT_EQ(Board().InterruptsDropped(), 1u) << "delivery is not enabled";
    Write(map::IRQ_SOURCE, 1);
    Write(map::IRQ_SOURCE, 2);  // only 1 acknowledges
    EXPECT_EQ(Board().InterruptsAcknowledged(), 1u);
}

TEST_F(SimInterrupts, DropsWhatIsRaisedWhileDisabled) {
    Board().RaiseInterrupt(1);
    Handler handler;
    Enable(handler, handle, bar4);
    ASSERT_TRUE(Board().WaitForInterrupts());
    EXPECT_TRUE(handler.sources.empty());
    EXPECT_EQ(Board().InterruptsDropped(), 1u);
    EXPECT_EQ(Board().InterruptsDelivered(), 0u);
}

// Each way of stopping delivery returns only after the running dispatcher has returned, and
// drops what was still queued.
TEST_F(SimInterrupts, StoppingWaitsForTheRunningDispatcher) {
    const std::pair<const char*, Status (*)(DeviceHandle)> stops[] = {
        {"IntDisable", IntDisable},
        {"PciDeviceClose", PciDeviceClose},
    };
    for (const auto& [name, stop] : stops) {
        SCOPED_TRACE(name);
        if (!Board().IsOpen()) handle = Open(0);
        std::atomic<bool> entered{false}, release{false}, returned{false};
        Handler handler;
        handler.during = [&] {
            entered = true;
            while (!release) std::this_thread::sleep_for(1ms);
        };
        Enable(handler, handle, bar4);
        Board().RaiseInterrupt(1);
        Board().RaiseInterrupt(2);
        while (!entered) std::this_thread::sleep_for(1ms);
        std::thread stopper([&, stop = stop] {
            EXPECT_EQ(stop(handle), STATUS_SUCCESS);
            returned = true;
        });
        // The stop turns delivery off at once, then waits for the dispatcher to return.
        EXPECT_TRUE(simtest::Until(
            simtest::Clock::now(), [&] { return !bus.InterruptsEnabled(0); }, 30s));
        std::this_thread::sleep_for(20ms);
        EXPECT_FALSE(returned);
        release = true;
        stopper.join();
        EXPECT_TRUE(returned);
        EXPECT_EQ(handler.sources, std::vector<uint32_t>{1});
        EXPECT_FALSE(bus.InterruptsEnabled(0));
        EXPECT_GE(Board().InterruptsDropped(), 1u);
    }
}

TEST_F(SimInterrupts, TheDispatcherMayStopDeliveryItself) {
    Handler handler;
    Status fromInside = STATUS_DEVICE_ERROR;
    bool waited = true;
    handler.during = [&] {
        fromInside = IntDisable(handle);
        waited = Board().WaitForInterrupts(1s);
    };
    Enable(handler, handle, bar4);
    Board().RaiseInterrupt(3);
    ASSERT_TRUE(Board().WaitForInterrupts());
    EXPECT_EQ(fromInside, STATUS_SUCCESS);
    EXPECT_FALSE(waited) << "the interrupt thread cannot wait for itself";
    EXPECT_FALSE(IntIsEnabled(handle));
}

TEST_F(SimInterrupts, RefusesEnablingTwiceAndDisablingTwice) {
    Handler handler;
    EXPECT_EQ(IntEnable(handle, nullptr, &handler), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(IntDisable(handle), STATUS_INVALID_PARAMETER);
    Enable(handler, handle, bar4);
    EXPECT_TRUE(IntIsEnabled(handle));
    EXPECT_EQ(IntEnable(handle, &Handler::Dispatch, &handler), STATUS_RESOURCE_BUSY);
    EXPECT_EQ(IntDisable(handle), STATUS_SUCCESS);
    EXPECT_FALSE(IntIsEnabled(handle));
    EXPECT_FALSE(IntIsEnabled(nullptr));
}

// The board holds a pending count per source: a host far behind loses no event, however many
// arrive while its dispatcher is held.
TEST_F(SimInterrupts, EventsArePendingPerSourceAndNeverDropped) {
    std::atomic<bool> release{false};
    Handler handler;
    handler.during = [&] {
        while (!release) std::this_thread::sleep_for(1ms);
    };
    Enable(handler, handle, bar4);
    constexpr uint32_t EVENTS = 10000;
    for (uint32_t i = 0; i < EVENTS; ++i) {
        Board().RaiseInterrupt(1);
        if (i % 4 == 0) Board().RaiseInterrupt(5);
    }
    EXPECT_GE(Board().InterruptsPending(), EVENTS + EVENTS / 4 - 1);
    release = true;
    ASSERT_TRUE(Board().WaitForInterrupts(60s));
    EXPECT_EQ(Board().InterruptsDropped(), 0u);
    EXPECT_EQ(Board().InterruptsDelivered(), EVENTS + EVENTS / 4);
    EXPECT_EQ(std::count(handler.sources.begin(), handler.sources.end(), 1u), EVENTS);
    EXPECT_EQ(std::count(handler.sources.begin(), handler.sources.end(), 5u), EVENTS / 4);
    EXPECT_THROW(Board().RaiseInterrupt(256), std::out_of_range);  // sources 0..255
}

// A driver that forgets the acknowledgement: its source stays raised, no new interrupt of it is
// delivered (other sources still are), and the board's counters show it. IRQ_SOURCE then shows
// that source, and writing 1 acknowledges it: its pending events follow.
TEST_F(SimInterrupts, ASourceStaysRaisedUntilItsAcknowledgement) {
    Handler handler;
    handler.acknowledge = false;
    Enable(handler, handle, bar4);
    for (int i = 0; i < 3; ++i) Board().RaiseInterrupt(1);
    Board().RaiseInterrupt(6);
    EXPECT_FALSE(Board().WaitForInterrupts(200ms)) << "source 1's later events cannot come";
    EXPECT_EQ(handler.sources, (std::vector<uint32_t>{1, 6}));
    EXPECT_EQ(Board().InterruptsUnacknowledged(), 2u);
    EXPECT_EQ(Board().InterruptsPending(), 2u);
    EXPECT_EQ(Read(map::IRQ_SOURCE), 1u) << "the lowest source awaiting its acknowledgement";
    handler.acknowledge = true;
    Write(map::IRQ_SOURCE, 1);
    ASSERT_TRUE(Board().WaitForInterrupts());
    EXPECT_EQ(handler.sources, (std::vector<uint32_t>{1, 6, 1, 1}));
    EXPECT_EQ(Board().InterruptsPending(), 0u);
    EXPECT_EQ(Board().InterruptsUnacknowledged(), 1u);
    EXPECT_EQ(Read(map::IRQ_SOURCE), 6u);
    Write(map::IRQ_SOURCE, 1);
    EXPECT_EQ(Board().InterruptsUnacknowledged(), 0u);
}

// A dispatcher that closes its own device and takes the board away (a host deleting its module
// from a callback, then configuring the bus afresh): the interrupt thread's state outlives the
// board, and the thread leaves once the dispatcher has returned.
TEST_F(SimInterrupts, ADispatcherMayTakeItsOwnBoardAway) {
    std::atomic<bool> finished{false};
    Handler handler;
    handler.during = [&] {
        EXPECT_EQ(PciDeviceClose(handle), STATUS_SUCCESS);
        bus.Configure(1);
        finished = true;
    };
    Enable(handler, handle, bar4);
    Board().RaiseInterrupt(2);
    for (int waited = 0; waited < 5000 && !finished; ++waited) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(finished);
    std::this_thread::sleep_for(50ms);  // the old board's thread runs on after the dispatcher
    Reconfigure();
    Handler next;
    Enable(next, handle, bar4);
    Board().RaiseInterrupt(4);
    ASSERT_TRUE(Board().WaitForInterrupts());
    EXPECT_EQ(next.sources, std::vector<uint32_t>{4});
}

}  // namespace
