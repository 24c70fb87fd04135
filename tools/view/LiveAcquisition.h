#pragma once

// The acquisition thread of the live view: it alone drives the module. It runs the sequence
// through a session, hands each frame to the history and to imaging, reads the board's health a
// rail at a time between frames, and applies the page's changes: a new depth or new angles stop
// the session, program the new sequence and start a new session; a new TGC curve is loaded while
// the board runs; freezing stops the session, running starts a new one. A sequence that would
// make the view hold more memory than its budget is refused before anything changes.

#include <atomic>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "AcquisitionOptions.h"
#include "FrameHistory.h"
#include "HealthPoll.h"
#include "LiveImaging.h"
#include "RateMeter.h"
#include "RawFrame.h"
#include "sim/medium/Medium.h"

class IOstrel;
namespace ostrel::scan {
class Session;
}

struct LiveParts {
    LiveImaging& imaging;
    FrameHistory& history;
    HealthPoll& health;
};

class LiveAcquisition {
public:
    // `module` brought up; `frameRate` frames per second the sequencer is paced to;
    // `memoryBudget` bytes a sequence may make the view hold (PlanMemory.h).
    LiveAcquisition(IOstrel& module, const AcquisitionOptions& options,
                    const sim::BoardSettings& board, const sim::Medium& medium, float frameRate,
                    uint64_t memoryBudget, LiveParts parts);
    ~LiveAcquisition();
    LiveAcquisition(const LiveAcquisition&) = delete;
    LiveAcquisition& operator=(const LiveAcquisition&) = delete;

    // Programs the first sequence (the driver's exceptions pass through; OverBudget for one over
    // the memory budget) and starts the thread.
    void Start();
    // Stops the session and the thread; idempotent.
    void Stop();

    // Merges the page's request into the settings and has the thread apply them. The new
    // sequence is planned here first: std::invalid_argument for settings the board cannot run,
    // OverBudget (one) for a sequence over the memory budget, and nothing changes.
    nlohmann::json Change(const nlohmann::json& request);

    // The settings in force on the board, those asked for, frames, rates, overflows, health, the
    // memory the sequence in force needs and the budget.
    nlohmann::json Status() const;

private:
    void Run();
    void Step();
    void Apply(const LiveSettings& wanted);
    std::shared_ptr<const LivePlan> Plan(const LiveSettings& settings) const;
    uint64_t NeededMemory(const ostrel::scan::Sequence& sequence) const;
    void Program(const LiveSettings& settings);
    void StartSession();
    void StopSession();
    void PollHealth();

    IOstrel& module_;
    const AcquisitionOptions options_;
    const sim::BoardSettings board_;
    const sim::Medium medium_;
    const float frameRate_;
    const uint64_t memoryBudget_;
    LiveParts parts_;
    mutable RateMeter rate_;

    mutable std::mutex mutex_;  // guards what Status reads and the wanted settings
    LiveSettings wanted_;
    LiveSettings applied_;                  // written by the thread only
    std::shared_ptr<const LivePlan> plan_;  // in force
    bool running_ = false;
    uint64_t frames_ = 0;
    uint64_t receiveOverflows_ = 0, transferOverflows_ = 0;  // of sessions ended
    uint64_t sessionReceiveOverflows_ = 0, sessionTransferOverflows_ = 0;
    uint64_t restarts_ = 0;
    std::string error_;

    std::unique_ptr<ostrel::scan::Session> session_;  // the thread's own
    std::chrono::steady_clock::time_point nextHealth_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};
