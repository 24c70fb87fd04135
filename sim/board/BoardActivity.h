#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace sim {

class PCIDMA;
class Sequencer;

// The work the board does by itself, on a thread of its own: the PCIe DMA engine's copies and the
// sequencer's triggers. The thread runs while a device handle is open on the board; it sleeps
// while there is nothing to do (triggers stopped, engine idle) and wakes on every host write to a
// register page, at the next trigger's time, or when the engine's pace allows the next copy.
// In manual stepping mode there is no thread: Step does the work on the caller's thread, with no
// sleeps and no trigger times.
//
// Lock order: the board's access lock, then a core's lock, then this activity's lock (a host
// write wakes the thread while holding the first two). The thread holds none of these while it
// works; its work takes, one at a time, a core's lock, the DMA memory's shared lock and then
// DDR4's, and the interrupt thread's lock (raising).
class BoardActivity {
public:
    using Clock = std::chrono::steady_clock;

    BoardActivity() = default;
    ~BoardActivity();
    BoardActivity(const BoardActivity&) = delete;
    BoardActivity& operator=(const BoardActivity&) = delete;

    void Attach(Sequencer& sequencer, PCIDMA& engine);  // once, before Start
    void Start();                                       // the thread, unless stepping manually
    void Stop();                                        // ends and joins the thread
    void Wake();

    void SetManual(bool manual);
    bool Manual() const;
    // Fast pace: the thread fires entries without waiting for their times.
    void SetFast(bool fast);
    bool Fast() const { return fast_.load(); }
    // Manual stepping: runs the engine's queued work, fires up to `triggers` entries (each
    // followed by the engine's work) and returns how many fired; fewer when the sequencer may not
    // fire (not enabled, triggers stopped, waiting for a synchronisation).
    uint64_t Step(uint64_t triggers);

private:
    void Run();
    bool WorkOrAbort(Clock::time_point* wakeAt);
    bool Work(bool ignoreTime, Clock::time_point* wakeAt);
    void DrainEngine();

    Sequencer* sequencer_ = nullptr;
    PCIDMA* engine_ = nullptr;
    std::mutex workMutex_;  // one worker at a time: the thread, or Step
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool woken_ = false;
    bool stop_ = false;
    bool started_ = false;  // a handle is open
    bool manual_ = false;
    std::atomic<bool> fast_{false};
    std::thread thread_;
};

}  // namespace sim
