#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace sim {

class InterruptLine;

// A board's interrupt thread, like a PCI driver's for one device: it calls the driver's dispatcher
// for one interrupt at a time and holds no lock while the dispatcher runs (the handler's register
// accesses trap back into the board). Each board has its own, so one module's slow callback never
// stalls another's interrupts. Started with the first enabled line.
//
// A dispatcher may take its own board away (a host that deletes its module from a callback and
// then reconfigures the bus): the thread's state is shared with the running thread, so it outlives
// the board, and the thread leaves once the dispatcher returns.
class InterruptThread {
public:
    InterruptThread();
    ~InterruptThread();
    InterruptThread(const InterruptThread&) = delete;
    InterruptThread& operator=(const InterruptThread&) = delete;

    bool OnThread() const { return std::this_thread::get_id() == shared_->id.load(); }

private:
    friend class InterruptLine;

    // What the running thread needs after a dispatch: kept alive by the thread itself.
    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;  // a line became ready, or a delivery ended
        std::vector<InterruptLine*> lines;
        size_t nextLine = 0;
        bool stop = false;
        std::atomic<std::thread::id> id{};
    };

    std::mutex& Mutex() { return shared_->mutex; }
    std::condition_variable& Changed() { return shared_->changed; }
    void Attach(InterruptLine* line);
    void Detach(InterruptLine* line);  // lock held by the caller
    void StartLocked();
    static void Run(std::shared_ptr<Shared> shared);
    static InterruptLine* NextReadyLocked(Shared& shared);
    static bool AttachedLocked(const Shared& shared, const InterruptLine* line);

    std::shared_ptr<Shared> shared_;
    std::thread thread_;
};

}  // namespace sim
