// Forming, encoding and publishing the live images.
#include "LiveImaging.h"

#include <chrono>

#include "ImageEncoding.h"
#include "ostrel/scan/BMode.h"

namespace {

constexpr float MM = 1e-3f;

}  // namespace

// thread_ is the last member declared, so the lock, the condition and the waiting frame exist
// before Run uses them.
LiveImaging::LiveImaging(FrameSlot& slot, float pixel)
    : slot_(slot), pixel_(pixel), thread_([this] { Run(); }) {}

LiveImaging::~LiveImaging() {
    {
        const std::lock_guard lock(mutex_);
        // Set under the lock, or Run could miss the notification between testing its condition and
        // going to sleep. An image being formed is finished; a frame still waiting is dropped.
        stopping_ = true;
    }
    submitted_.notify_all();
    thread_.join();
}

void LiveImaging::Submit(const RawFrame& frame) {
    {
        const std::lock_guard lock(mutex_);
        waiting_ = frame;
    }
    submitted_.notify_all();
}

float LiveImaging::LastImageMs() const {
    const std::lock_guard lock(mutex_);
    return lastMs_;
}

std::string LiveImaging::Error() const {
    const std::lock_guard lock(mutex_);
    return error_;
}

void LiveImaging::Run() {
    for (;;) {
        RawFrame frame;
        {
            std::unique_lock lock(mutex_);
            submitted_.wait(lock, [this] { return stopping_ || waiting_.has_value(); });
            if (stopping_) return;
            // Taken out of the slot so that the lock is free while the image forms and Submit
            // never waits for it.
            frame = std::move(*waiting_);
            waiting_.reset();
        }
        try {
            Form(frame);
        } catch (const std::exception& e) {
            // A failed frame ends neither the thread nor the view: the message stays until a later
            // image succeeds.
            const std::lock_guard lock(mutex_);
            error_ = e.what();
        }
    }
}

void LiveImaging::Form(const RawFrame& frame) {
    namespace scan = ostrel::scan;
    const auto start = std::chrono::steady_clock::now();
    const LivePlan& plan = *frame.plan;
    scan::BModeSettings settings;
    // Pixels are in mm here and in metres for the beamformer: 0.2 mm becomes 0.0002. The image's
    // origin is divided back below, while the plan's depth is already in metres.
    settings.pixel = pixel_ * MM;
    settings.depth = plan.sequence.settings.depth;
    const scan::BModeImage image = scan::FormBMode(
        plan.recording, scan::AssembleWaves(plan.sequence, frame.rows->data()), settings);
    auto live = std::make_shared<LiveFrame>();
    live->index = frame.index;
    live->title = scan::BModeTitle(plan.recording, frame.index);
    live->width = image.width;
    live->height = image.height;
    live->x0 = image.x0 / MM;
    live->z0 = image.z0 / MM;
    live->pixel = pixel_;
    live->image = EncodeLevels(image.envelope);
    live->rows = frame.rows;
    live->firings = static_cast<uint32_t>(plan.sequence.firings.size());
    live->samples = plan.sequence.samples;
    live->sampleRate = plan.sequence.settings.sampleRate;
    // Covers encoding as well as beamforming, but not the wait before Form.
    const std::chrono::duration<float, std::milli> took = std::chrono::steady_clock::now() - start;
    live->beamformMs = took.count();
    {
        const std::lock_guard lock(mutex_);
        lastMs_ = took.count();
        error_.clear();
    }
    rate_.Count();
    slot_.Publish(std::move(live));
}
