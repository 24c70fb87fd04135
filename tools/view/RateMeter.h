/*
 * Keeps the time of each event in a queue and drops those over a second old, both on counting and
 * on reading, so an unread meter stays small and the rate falls to 0 once events stop.
 */
#pragma once

// Events per second over the last second: frames acquired, images formed.

#include <chrono>
#include <deque>
#include <mutex>

class RateMeter {
public:
    using Clock = std::chrono::steady_clock;

    void Count(Clock::time_point now = Clock::now()) {
        const std::lock_guard lock(mutex_);
        times_.push_back(now);
        Drop(now);
    }

    double PerSecond(Clock::time_point now = Clock::now()) {
        const std::lock_guard lock(mutex_);
        Drop(now);
        return static_cast<double>(times_.size()) / WINDOW_S;
    }

private:
    static constexpr double WINDOW_S = 1.0;

    // Called with mutex_ held.
    void Drop(Clock::time_point now) {
        while (!times_.empty() && now - times_.front() > std::chrono::duration<double>(WINDOW_S))
            times_.pop_front();
    }

    std::mutex mutex_;
    std::deque<Clock::time_point> times_;
};
