#pragma once

// The imaging thread of the live view: forms the B-mode image of the latest frame the
// acquisition handed over, encodes it for the page and publishes it. A frame that arrives while
// an image is being formed replaces the one waiting: the acquisition never waits for imaging.

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "FrameSlot.h"
#include "RateMeter.h"
#include "RawFrame.h"

class LiveImaging {
public:
    // Images on square pixels of `pixel` mm.
    LiveImaging(FrameSlot& slot, float pixel);
    ~LiveImaging();
    LiveImaging(const LiveImaging&) = delete;
    LiveImaging& operator=(const LiveImaging&) = delete;

    // The frame to image next, replacing one still waiting.
    void Submit(const RawFrame& frame);
    float Pixel() const { return pixel_; }  // mm
    // Images formed per second, and how long the last took.
    double ImagesPerSecond() { return rate_.PerSecond(); }
    float LastImageMs() const;
    // The last imaging failure's message (empty: none).
    std::string Error() const;

private:
    void Run();
    void Form(const RawFrame& frame);

    FrameSlot& slot_;
    const float pixel_;
    RateMeter rate_;
    mutable std::mutex mutex_;
    std::condition_variable submitted_;
    std::optional<RawFrame> waiting_;
    bool stopping_ = false;
    float lastMs_ = 0;
    std::string error_;
    std::thread thread_;
};
