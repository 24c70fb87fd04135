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
//
// A dispatcher may stop its own thread, and destroy it with its device (a host that deletes its
// module from a callback): the thread's state is shared with the running thread, so it outlives
// the object, and the thread leaves once the dispatcher returns, touching nothing else.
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
    int EventFd() const { return shared_->event; }
    // False when the thread cannot be started, or once it was stopped from its own dispatcher.
    bool Start();
    // Ends the thread: nothing is dispatched or rearmed after it. From another thread it waits
    // for a dispatch in progress; from the dispatcher itself it returns at once and the thread
    // leaves when the dispatcher returns.
    void Stop();
    bool OnThread() const { return std::this_thread::get_id() == shared_->id.load(); }
    uint64_t Dispatches() const { return shared_->dispatches.load(); }

private:
    // What the running thread uses: kept alive by the thread itself. Closes the eventfds.
    struct Shared {
        Shared(int event, int stop, platform::InterruptDispatcher dispatcher, void* context,
               Rearm rearm);
        ~Shared();
        const int event;
        const int stop;
        const platform::InterruptDispatcher dispatcher;
        void* const context;
        const Rearm rearm;
        std::atomic<bool> ending{false};
        std::atomic<bool> detached{false};
        std::atomic<std::thread::id> id{};
        std::atomic<uint64_t> dispatches{0};
    };

    explicit InterruptThread(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    static void Run(std::shared_ptr<Shared> shared);

    std::shared_ptr<Shared> shared_;
    std::thread thread_;
};

}  // namespace vfio
