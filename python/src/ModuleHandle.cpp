/*
 * Owns the driver of one board and the record of which host memory is locked on it, and takes both
 * down in a fixed order. Driver work in Lock and Release goes through Call, with the interpreter
 * lock released; Python objects such as the numpy views are touched only after it is back. The
 * buffers mutex guards the lists of locked and prepared memory, while lifetime guards the driver
 * pointer against Close. Close shuts the dependents first, then stops transfers, gives the memory
 * back and deletes the driver.
 */
#include "ModuleHandle.h"

#include <algorithm>
#include <atomic>
#include <stdexcept>

#include "Gil.h"
#include "Ostrel.h"

namespace py = pybind11;

namespace ostrelpy {

namespace {

std::atomic<bool> opened{false};
constexpr std::chrono::milliseconds SIGNAL_CHECK{50};  // how soon Ctrl-C ends a wait

}  // namespace

bool BoardOpened() {
    return opened;
}

ModuleHandle::ModuleHandle(unsigned board) : board(board) {
    // Set before the open is tried and not cleared afterwards, so an open that fails counts too:
    // it may already have loaded the platform library.
    opened = true;
    GilReleased release;
    module.reset(GetOstrel(board));
}

ModuleHandle::~ModuleHandle() {
    try {
        Close();
    } catch (...) {
        // A destructor cannot report: Close() called by the host does.
    }
}

bool ModuleHandle::Closed() {
    std::shared_lock life(lifetime);
    return module == nullptr;
}

IOstrel& ModuleHandle::Driver() {
    if (module == nullptr) throw std::invalid_argument("the module is closed");
    return *module;
}

// Takes the buffers mutex itself, so Lock and Release call it before they take that mutex. Two
// DmaBuffer objects match when they share the same memory.
bool ModuleHandle::Holds(const std::shared_ptr<HostMemory>& memory) {
    std::lock_guard guard(buffers);
    return std::find(locked.begin(), locked.end(), memory) != locked.end();
}

size_t ModuleHandle::LockedCount() {
    std::lock_guard guard(buffers);
    return locked.size();
}

void ModuleHandle::Lock(const DmaBuffer& buffer) {
    const std::shared_ptr<HostMemory>& memory = buffer.memory;
    Call([&](IOstrel& m) {
        if (Holds(memory))
            throw std::invalid_argument("the buffer is already locked on this module");
        // The driver goes first: if it throws, neither the lock count nor the list has changed.
        m.LockDMABuffer(memory->Data(), memory->Size(), false);
        memory->Lock();
        std::lock_guard guard(buffers);
        locked.push_back(memory);
    });
}

void ModuleHandle::CheckLocked(const DmaBuffer& buffer) {
    if (!Holds(buffer.memory)) throw py::value_error("the buffer is not locked on this module");
}

void ModuleHandle::Release(const DmaBuffer& buffer) {
    const std::shared_ptr<HostMemory>& memory = buffer.memory;
    bool last = false;
    Call([&](IOstrel& m) {
        if (!Holds(memory)) throw std::invalid_argument("the buffer is not locked on this module");
        m.ReleaseDMABuffer(memory->Data());
        for (uint8_t* address : PreparedIn(*memory)) m.ReleaseDMABuffer(address);
        last = memory->Unlock();
        std::lock_guard guard(buffers);
        prepared.erase(memory.get());
        std::erase(locked, memory);
    });
    // Left until after Call because it changes Python objects. Memory locked on two modules has
    // count 2: the first release brings it to 1 and leaves the views alone, the second brings it
    // to 0 and turns them read-only.
    if (last) memory->InvalidateViews();
}

std::set<uint8_t*> ModuleHandle::PreparedIn(const HostMemory& memory) {
    std::lock_guard guard(buffers);
    const auto it = prepared.find(&memory);
    // Returns a copy, so callers can loop over the addresses and call the driver without holding
    // the mutex.
    return it != prepared.end() ? it->second : std::set<uint8_t*>{};
}

void ModuleHandle::AddDependent(const std::shared_ptr<Dependent>& dependent) {
    // Only weak references are kept, so the module does not prolong a dependent's life; expired
    // ones are cleared out here.
    std::erase_if(dependents, [](const std::weak_ptr<Dependent>& d) { return d.expired(); });
    dependents.push_back(dependent);
}

bool ModuleHandle::Wait(const std::function<bool(const EventCounts&)>& reached,
                        const std::optional<double>& timeout) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const auto limit = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(timeout.value_or(0.0)));
    for (;;) {
        auto slice = std::chrono::duration_cast<Clock::duration>(SIGNAL_CHECK);
        // The last slice is cut to the time left: a timeout of 0.12 s waits 50, 50 and about 20
        // ms. A timeout of 0 polls once, and the clamp keeps a negative remainder from reaching
        // WaitFor.
        if (timeout) slice = std::min(slice, std::max(limit - (Clock::now() - start), {}));
        bool done = false;
        {
            GilReleased release;
            done = events->WaitFor(reached, slice);
        }
        // Tested before signals, closing and the time limit, so a condition that was reached in
        // the last slice still counts.
        if (done) return true;
        if (PyErr_CheckSignals() != 0) throw py::error_already_set();
        // Nothing more can arrive from a closed module.
        if (Closed()) throw py::value_error("the module is closed");
        if (timeout && Clock::now() - start >= limit) return false;
    }
}

// The board may still be moving data into locked host memory: stop the triggers, let the last
// transfer finish and drop the callbacks before the memory is given back.
void ModuleHandle::StopTransfers(const std::vector<std::shared_ptr<HostMemory>>& released,
                                 std::exception_ptr& failure) {
    // Uses the driver pointer directly, as Close already holds lifetime and calls. A failure is
    // noted, and the buffers are still released below, each in its own try; the first failure is
    // the one kept.
    try {
        module->TriggerStop();
        module->WaitForPendingTransfers();
        module->ResetCallbacks();
    } catch (...) {
        if (!failure) failure = std::current_exception();
    }
    for (const auto& memory : released) {
        try {
            module->ReleaseDMABuffer(memory->Data());
            for (uint8_t* address : PreparedIn(*memory)) module->ReleaseDMABuffer(address);
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
    }
}

void ModuleHandle::Close() {
    if (Closed()) return;
    // Dependents close while the driver still exists, as they may need it to finish.
    for (const auto& weak : dependents) {
        if (auto dependent = weak.lock()) dependent->Close();
    }
    dependents.clear();
    std::exception_ptr failure;
    std::vector<std::shared_ptr<HostMemory>> released;
    {
        // Declared first, so it ends last: the mutexes are free before the interpreter lock is
        // taken back. Otherwise a thread waiting in Closed() with the interpreter lock held would
        // deadlock with this one.
        GilReleased release;
        std::unique_lock life(lifetime);
        std::lock_guard order(calls);
        {
            std::lock_guard guard(buffers);
            released.swap(locked);
        }
        // Tested again because another thread may have closed the module between the check at the
        // top and the lock.
        if (module != nullptr && !released.empty()) StopTransfers(released, failure);
        module.reset();  // the device unlocks anything still locked
        std::lock_guard guard(buffers);
        prepared.clear();
    }
    for (const auto& memory : released) {
        if (memory->Unlock()) memory->InvalidateViews();
    }
    // Thrown only when the teardown is complete. A second Close() returns at once, so the failure
    // is reported a single time.
    if (failure) std::rethrow_exception(failure);
}

}  // namespace ostrelpy
