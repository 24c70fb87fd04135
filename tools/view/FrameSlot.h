#pragma once

// The latest frame of the live view. The imaging thread replaces it as frames are formed; each
// page request waits for a frame newer than the one it drew. A page that draws slowly simply
// meets a later frame next time: the frames in between are dropped, and nothing waits for the
// page.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "LiveFrame.h"

class FrameSlot {
public:
    void Publish(std::shared_ptr<const LiveFrame> frame);

    // The latest frame once its index is above `after` (any frame when `after` is negative),
    // waiting at most `wait`; nullptr on time-out or once closed.
    std::shared_ptr<const LiveFrame> WaitNewer(int64_t after, std::chrono::milliseconds wait);

    std::shared_ptr<const LiveFrame> Latest() const;

    // Wakes every waiting request; later waits return at once.
    void Close();

private:
    mutable std::mutex mutex_;
    std::condition_variable published_;
    std::shared_ptr<const LiveFrame> latest_;
    bool closed_ = false;
};
