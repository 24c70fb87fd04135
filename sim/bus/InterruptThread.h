#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

namespace sim {

class InterruptLine;

// A board's interrupt thread, like a PCI driver's for one device: it calls the driver's dispatcher
// for one queued interrupt at a time and holds no lock while the dispatcher runs (the handler's
// register accesses trap back into the board). Each board has its own, so one module's slow
// callback never stalls another's interrupts. Started with the first enabled line.
class InterruptThread {
public:
    InterruptThread() = default;
    ~InterruptThread();
    InterruptThread(const InterruptThread&) = delete;
    InterruptThread& operator=(const InterruptThread&) = delete;

    bool OnThread() const { return std::this_thread::get_id() == id_.load(); }

private:
    friend class InterruptLine;

    void Attach(InterruptLine* line);
    void Detach(InterruptLine* line);  // lock held by the caller
    void StartLocked();
    void Run();
    InterruptLine* NextReadyLocked();
    bool AttachedLocked(const InterruptLine* line) const;

    std::mutex mutex_;
    std::condition_variable changed_;  // a line became ready, or a delivery ended
    std::vector<InterruptLine*> lines_;
    size_t nextLine_ = 0;
    bool stop_ = false;
    std::thread thread_;
    std::atomic<std::thread::id> id_{};
};

}  // namespace sim
