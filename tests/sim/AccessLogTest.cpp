// The access log records every trapped access with its thread, in the order the board saw them.

#include <thread>
#include <vector>

#include "SimTestSupport.h"
#include "frontend/PIORegisters.h"

namespace {

namespace map = kaldo::board;
using simtest::ThreadId;

class SimAccessLog : public simtest::OpenBoardTest {};

TEST_F(SimAccessLog, RecordsEachAccessWithItsThread) {
    Write(map::CONTROL_PIO + kaldo::pio::OUTSET, 0x5);
    uint64_t otherThread = 0;
    std::thread([&] {
        otherThread = ThreadId();
        Read(map::STATUS_PIO);
    }).join();
    const auto log = bus.Accesses();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].board, 0u);
    EXPECT_EQ(log[0].bar, map::BAR);
    EXPECT_EQ(log[0].offset, map::CONTROL_PIO + kaldo::pio::OUTSET);
    EXPECT_TRUE(log[0].write);
    EXPECT_EQ(log[0].width, 4);
    EXPECT_EQ(log[0].value, 0x5u);
    EXPECT_EQ(log[0].thread, ThreadId());
    EXPECT_EQ(log[1].offset, map::STATUS_PIO);
    EXPECT_FALSE(log[1].write);
    EXPECT_EQ(log[1].value, Board().Peek(map::BAR, map::STATUS_PIO));
    EXPECT_EQ(log[1].thread, otherThread);
    EXPECT_NE(otherThread, ThreadId());
    EXPECT_EQ(bus.LostAccesses(), 0u);

    bus.ClearAccesses();
    EXPECT_TRUE(bus.Accesses().empty());
}

// Threads set and clear their own output bit many times: no access is lost, each thread's
// accesses keep their order, and the output port ends with every bit the threads left set.
TEST_F(SimAccessLog, KeepsEveryAccessOfConcurrentThreads) {
    constexpr int THREADS = 4;
    constexpr int ROUNDS = 250;
    std::vector<std::thread> threads;
    std::vector<uint64_t> ids(THREADS);
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            ids[t] = ThreadId();
            for (int i = 0; i < ROUNDS; ++i) {
                Write(map::CONTROL_PIO + kaldo::pio::OUTSET, 1u << t);
                Write(map::CONTROL_PIO + kaldo::pio::OUTCLEAR, 1u << t);
            }
            Write(map::CONTROL_PIO + kaldo::pio::OUTSET, 1u << t);
        });
    }
    for (auto& thread : threads) thread.join();

    EXPECT_EQ(Board().Peek(map::BAR, map::CONTROL_PIO), (1u << THREADS) - 1);
    const auto log = bus.Accesses();
    ASSERT_EQ(log.size(), size_t{THREADS} * (2 * ROUNDS + 1));
    for (int t = 0; t < THREADS; ++t) {
        std::vector<uint64_t> offsets;
        for (const auto& access : log) {
            if (access.thread == ids[t]) {
                EXPECT_EQ(access.value, 1u << t);
                offsets.push_back(access.offset);
            }
        }
        ASSERT_EQ(offsets.size(), size_t{2} * ROUNDS + 1);
        for (size_t i = 0; i < offsets.size(); ++i) {
            EXPECT_EQ(offsets[i],
                      map::CONTROL_PIO + (i % 2 == 0 ? kaldo::pio::OUTSET : kaldo::pio::OUTCLEAR));
        }
    }
}

}  // namespace
