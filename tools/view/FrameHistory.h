#pragma once

// The last frames acquired, kept so that the page can save them as a recording in the
// ultrasound file format. The file's name is the view's own choice, in the folder it was given:
// a request names only how many frames.

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include "RawFrame.h"

struct SavedRecording {
    std::string path;
    uint64_t frames = 0;
};

class FrameHistory {
public:
    // Keeps `limit` frames (at least 1); saves into `folder`.
    FrameHistory(size_t limit, std::string folder);

    void Add(const RawFrame& frame);
    size_t Size() const;
    size_t Limit() const { return limit_; }

    // Writes the last `frames` frames taken with the latest sequence (fewer when fewer are kept)
    // to a new file view-YYYYMMDD-HHMMSS[-N].uff in the folder. std::invalid_argument for 0 or
    // more frames than kept, std::runtime_error when no frame is kept or the file cannot be
    // written.
    SavedRecording Save(size_t frames);

private:
    std::string NewPath() const;

    const size_t limit_;
    const std::string folder_;
    mutable std::mutex mutex_;
    std::deque<RawFrame> frames_;
    std::mutex saving_;  // one file at a time
};
