#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "pcie/Poll.h"

using namespace std::chrono_literals;

namespace {
struct PollError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
}  // namespace

TEST(PollTest, ReturnsAsSoonAsTheConditionHolds) {
    int reads = 0;
    kaldo::PollUntil<PollError>([&] { return ++reads == 3; }, 1000ms, 0ns, "never");
    EXPECT_EQ(reads, 3);
}

TEST(PollTest, TimesOutOnlyAfterTheLimitAndReadsBeforeEachCheck) {
    int reads = 0;
    const auto start = std::chrono::steady_clock::now();
    try {
        kaldo::PollUntil<PollError>([&] { return ++reads < 0; }, 20ms, 1ms, "Timeout");
        FAIL() << "no time-out";
    } catch (const PollError& e) {
        EXPECT_STREQ(e.what(), "Timeout");
    }
    EXPECT_GT(std::chrono::steady_clock::now() - start, 20ms);
    // At least the first read and the one before the check that found the limit passed; on a
    // loaded machine one 1 ms sleep may take the whole 20 ms.
    EXPECT_GE(reads, 2);
}

TEST(PollTest, ConditionThatComesTrueDuringTheLastSleepIsSeen) {
    // The sleep carries the wait past the limit; the status is read again before the time check,
    // so the condition that came true meanwhile wins over the time-out.
    int reads = 0;
    EXPECT_NO_THROW(kaldo::PollUntil<PollError>([&] { return ++reads == 2; }, 10ms, 15ms, "late"));
    EXPECT_EQ(reads, 2);
}

TEST(PollTest, AHoldUpBetweenTheReadAndTheTimeCheckIsNoTimeOut) {
    // The first read returns false, then the thread is held up past the limit (a loaded host's
    // scheduler); the condition holds by the next read, which comes before any failure.
    int reads = 0;
    EXPECT_NO_THROW(kaldo::PollUntil<PollError>(
        [&] {
            if (++reads > 1) return true;
            std::this_thread::sleep_for(15ms);
            return false;
        },
        10ms, 0ns, "held up"));
    EXPECT_EQ(reads, 2);
}
