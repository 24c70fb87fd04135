// The frames kept for saving, and the recording they are saved as.
#include "FrameHistory.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <ctime>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "ostrel/scan/Uff.h"

// The newest frames wait in a queue, from which Save writes a run to a file. Add drops the oldest
// beyond the limit. Save copies its frames under mutex_ and writes them under saving_ alone, so
// Add may wait for the copying but not for the file.
FrameHistory::FrameHistory(size_t limit, std::string folder)
    : limit_(std::max<size_t>(limit, 1)), folder_(std::move(folder)) {}

void FrameHistory::Add(const RawFrame& frame) {
    const std::lock_guard lock(mutex_);
    frames_.push_back(frame);
    while (frames_.size() > limit_) frames_.pop_front();
}

size_t FrameHistory::Size() const {
    const std::lock_guard lock(mutex_);
    return frames_.size();
}

SavedRecording FrameHistory::Save(size_t frames) {
    if (frames == 0 || frames > limit_) {
        throw std::invalid_argument(
            fmt::format("frames: '{}' is not a number from 1 to {}", frames, limit_));
    }
    std::vector<RawFrame> taken;
    {
        const std::lock_guard lock(mutex_);
        for (auto frame = frames_.rbegin(); frame != frames_.rend() && taken.size() < frames;
             ++frame) {
            // One file is written with one plan, so the run ends at the first older frame with
            // another: of plans A A B B B, a request for 5 gets the three of B.
            if (frame->plan != frames_.back().plan) break;
            // The walk goes from the newest back; inserting in front restores the order of
            // acquisition.
            taken.insert(taken.begin(), *frame);
        }
    }
    if (taken.empty()) throw std::runtime_error("no frame acquired yet");
    // Held from choosing the name until the file is closed, so that two saves cannot settle on the
    // same free name.
    const std::lock_guard lock(saving_);
    const SavedRecording saved{NewPath(), taken.size()};
    const LivePlan& plan = *taken.front().plan;
    ostrel::scan::UffWriter writer(saved.path, plan.recording);
    for (const RawFrame& frame : taken)
        writer.Append(ostrel::scan::AssembleWaves(plan.sequence, frame.rows->data()));
    writer.Close();
    return saved;
}

// Named after the local time; a second file in the same second gets -2, -3, ...
std::string FrameHistory::NewPath() const {
    const std::string stem =
        fmt::format("view-{:%Y%m%d-%H%M%S}", fmt::localtime(std::time(nullptr)));
    for (unsigned n = 1;; ++n) {
        const std::string name = n == 1 ? stem + ".uff" : fmt::format("{}-{}.uff", stem, n);
        const std::filesystem::path path = std::filesystem::path(folder_) / name;
        std::error_code error;
        // A failed check also returns false, which ends the search and leaves the error to the
        // writer.
        if (!std::filesystem::exists(path, error)) return path.string();
    }
}
