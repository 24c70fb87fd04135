// The latest-frame slot between the imaging thread and the page's requests.
#include "FrameSlot.h"

// One shared frame is replaced by Publish and awaited by WaitNewer; a replaced frame lives on
// while a request still holds it. Nothing reopens the slot after Close.
void FrameSlot::Publish(std::shared_ptr<const LiveFrame> frame) {
    {
        const std::lock_guard lock(mutex_);
        latest_ = std::move(frame);
    }
    published_.notify_all();
}

std::shared_ptr<const LiveFrame> FrameSlot::WaitNewer(int64_t after,
                                                      std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    const bool ready = published_.wait_for(lock, wait, [&] {
        // The index must be strictly above: with frame 7 latest, `after` 6 returns at once and 7
        // waits.
        return closed_ || (latest_ != nullptr && static_cast<int64_t>(latest_->index) > after);
    });
    if (!ready || closed_) return nullptr;
    return latest_;
}

std::shared_ptr<const LiveFrame> FrameSlot::Latest() const {
    const std::lock_guard lock(mutex_);
    return latest_;
}

void FrameSlot::Close() {
    {
        const std::lock_guard lock(mutex_);
        closed_ = true;
    }
    published_.notify_all();
}
