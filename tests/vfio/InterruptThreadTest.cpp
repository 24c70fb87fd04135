/*
 * Exercises the thread that waits on an eventfd and calls a dispatcher, then an optional rearm
 * function. Signal writes to the eventfd, Dispatches records what the thread did under a mutex,
 * and the tests wait on its condition variable rather than on timing where they can. Holding the
 * dispatcher inside its call creates the overlaps of interest: signals during a dispatch, and Stop
 * during a dispatch. The last test lets the dispatcher destroy its own thread object.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "IrqThreads.h"
#include "vfio/InterruptThread.h"

namespace {

using namespace std::chrono_literals;
using vfio::InterruptThread;

// Limits how long a failing test waits; a passing one goes on as soon as the event arrives.
constexpr auto PATIENCE = 5s;

// What the dispatcher saw; a test may hold the dispatcher inside its call.
struct Dispatches {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> events;
    bool hold = false;
    bool inside = false;
    std::thread::id thread;

    // Records the event before it waits on hold, so WaitFor(1) returns while the dispatcher is
    // still inside. Waiting releases the mutex, which lets the test clear hold.
    static void Dispatch(void* context) {
        auto* self = static_cast<Dispatches*>(context);
        std::unique_lock lock(self->mutex);
        self->thread = std::this_thread::get_id();
        self->inside = true;
        self->events.push_back("dispatch");
        self->changed.notify_all();
        self->changed.wait(lock, [self] { return !self->hold; });
        self->inside = false;
    }
    void Rearm() {
        std::lock_guard lock(mutex);
        events.push_back("rearm");
        changed.notify_all();
    }
    // Counts rearms as well as dispatches: one signal makes two events when a rearm function is
    // given and one when it is not.
    bool WaitFor(size_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, PATIENCE, [&] { return events.size() >= count; });
    }
    size_t Count() {
        std::lock_guard lock(mutex);
        return events.size();
    }
};

void Signal(int fd, uint64_t count = 1) {
    ASSERT_EQ(write(fd, &count, sizeof count), static_cast<ssize_t>(sizeof count));
}

TEST(InterruptThreadTest, EachSignalCallsTheDispatcherOnItsOwnThreadThenRearms) {
    Dispatches seen;
    auto thread = InterruptThread::Create(&Dispatches::Dispatch, &seen, [&seen] { seen.Rearm(); });
    ASSERT_TRUE(thread && thread->Start());
    Signal(thread->EventFd());
    // Waits for the dispatch and its rearm, so the second signal cannot merge with the first.
    ASSERT_TRUE(seen.WaitFor(2));
    Signal(thread->EventFd());
    ASSERT_TRUE(seen.WaitFor(4));
    thread->Stop();
    std::lock_guard lock(seen.mutex);
    EXPECT_EQ(seen.events, (std::vector<std::string>{"dispatch", "rearm", "dispatch", "rearm"}));
    EXPECT_NE(seen.thread, std::this_thread::get_id());
    EXPECT_EQ(thread->Dispatches(), 2u);
}

// Signals that arrive while the dispatcher runs are one pending interrupt, not a backlog.
TEST(InterruptThreadTest, SignalsDuringADispatchCoalesceIntoOneMore) {
    Dispatches seen;
    seen.hold = true;
    auto thread = InterruptThread::Create(&Dispatches::Dispatch, &seen, nullptr);
    ASSERT_TRUE(thread && thread->Start());
    Signal(thread->EventFd());
    ASSERT_TRUE(seen.WaitFor(1));
    // An eventfd adds up its writes, so 3 and 1 leave a count of 4 that a single read takes away.
    // Exactly one more dispatch must follow.
    Signal(thread->EventFd(), 3);
    Signal(thread->EventFd());
    {
        std::lock_guard lock(seen.mutex);
        seen.hold = false;
        seen.changed.notify_all();
    }
    ASSERT_TRUE(seen.WaitFor(2));
    // Gives a surplus dispatch time to appear before the count is checked.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(seen.Count(), 2u);
}

// Stop waits for a dispatch in progress; once it returns the dispatcher is never called again,
// even with a signal pending.
TEST(InterruptThreadTest, StopWaitsForTheDispatchInProgressAndEndsDelivery) {
    Dispatches seen;
    seen.hold = true;
    auto thread = InterruptThread::Create(&Dispatches::Dispatch, &seen, nullptr);
    ASSERT_TRUE(thread && thread->Start());
    Signal(thread->EventFd());
    ASSERT_TRUE(seen.WaitFor(1));
    std::atomic<bool> stopped{false};
    // Stop blocks while the dispatcher is held, so it needs its own thread; the test thread has to
    // stay free to release the hold.
    std::thread stopper([&] {
        thread->Stop();
        stopped = true;
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(stopped);
    // Left pending while Stop waits, to show that it is not delivered once the held dispatch ends.
    Signal(thread->EventFd());
    {
        std::lock_guard lock(seen.mutex);
        seen.hold = false;
        seen.changed.notify_all();
    }
    stopper.join();
    EXPECT_TRUE(stopped);
    std::lock_guard lock(seen.mutex);
    EXPECT_FALSE(seen.inside);
    EXPECT_EQ(seen.events.size(), 1u);
}

TEST(InterruptThreadTest, ASignalBeforeStartIsDeliveredAndStopIsIdempotent) {
    Dispatches seen;
    auto thread = InterruptThread::Create(&Dispatches::Dispatch, &seen, nullptr);
    ASSERT_TRUE(thread);
    // The eventfd keeps its count until it is read, so the thread finds this signal once it
    // starts.
    Signal(thread->EventFd());
    ASSERT_TRUE(thread->Start());
    ASSERT_TRUE(seen.WaitFor(1));
    thread->Stop();
    thread->Stop();
    EXPECT_FALSE(thread->OnThread());
}

// A dispatcher may stop and destroy its own thread (a board closed from its own callback): the
// thread leaves once the dispatcher returns, with no rearm and no dispatch of the signal that
// came meanwhile.
struct SelfStopping {
    std::unique_ptr<InterruptThread> thread;
    std::atomic<int> dispatches{0};
    std::atomic<int> rearms{0};
    std::atomic<bool> stopped{false};

    static void Dispatch(void* context) {
        auto* self = static_cast<SelfStopping*>(context);
        // A second dispatch would find the thread pointer already reset, so it is only counted and
        // the test's check reports it.
        if (self->dispatches++ > 0) return;
        Signal(self->thread->EventFd());
        self->thread->Stop();
        self->thread.reset();
        // The owner outlives the InterruptThread object, so it can still be written here. Being
        // set last, it tells the test that Stop and the destructor have both returned.
        self->stopped = true;
    }
};

TEST(InterruptThreadTest, ADispatcherMayStopAndDestroyItsOwnThread) {
    SelfStopping owner;
    const int before = IrqThreads();
    owner.thread =
        InterruptThread::Create(&SelfStopping::Dispatch, &owner, [&owner] { ++owner.rearms; });
    ASSERT_TRUE(owner.thread && owner.thread->Start());
    Signal(owner.thread->EventFd());
    // Also waits for the thread count to fall back, since the thread may still be using owner, a
    // local of this test, when stopped becomes true.
    ASSERT_TRUE(WaitUntil([&] { return owner.stopped && IrqThreads() == before; }));
    EXPECT_EQ(owner.dispatches, 1);
    EXPECT_EQ(owner.rearms, 0);
}

}  // namespace
