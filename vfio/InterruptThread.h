#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "pcie/Platform.h"

namespace vfio {

// One device's interrupt thread. VFIO signals the device's interrupt on an eventfd; the thread
// waits on it and calls the driver's dispatcher once per wake-up (interrupts that arrive while
// the dispatcher runs are counted by the eventfd and coalesce into the next call, as a level
// interrupt would). After each call it runs `rearm`: a level interrupt (INTx) stays masked by
// VFIO from its signal until it is unmasked, which must wait until the handler has cleared the
// board's interrupt source.
class InterruptThread {
public:
    using Rearm = std::function<void()>;

    // Null when the eventfds cannot be made.
    static std::unique_ptr<InterruptThread> Create(platform::InterruptDispatcher dispatcher,
                                                   void* context, Rearm rearm);
    ~InterruptThread();
    InterruptThread(const InterruptThread&) = delete;
    InterruptThread& operator=(const InterruptThread&) = delete;

    // The eventfd that VFIO signals.
    int EventFd() const { return event_; }
    // False when the thread cannot be started.
    bool Start();
    // Ends the thread; a dispatch in progress finishes first. Not from the thread itself.
    void Stop();
    bool OnThread() const { return std::this_thread::get_id() == id_.load(); }
    uint64_t Dispatches() const { return dispatches_.load(); }

private:
    InterruptThread(int event, int stop, platform::InterruptDispatcher dispatcher, void* context,
                    Rearm rearm);
    void Run();

    int event_;
    int stop_;
    platform::InterruptDispatcher dispatcher_;
    void* context_;
    Rearm rearm_;
    std::thread thread_;
    std::atomic<std::thread::id> id_{};
    std::atomic<uint64_t> dispatches_{0};
};

}  // namespace vfio
