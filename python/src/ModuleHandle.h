#pragma once

#include <pybind11/pybind11.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <vector>

#include "Events.h"
#include "Gil.h"
#include "HostMemory.h"
#include "IOstrel.h"

namespace ostrelpy {

// Something built on a module's I2C master (a backplane or HV supply driver): it keeps a pointer
// to the master, so the module closes it before it goes.
class Dependent {
public:
    virtual ~Dependent() = default;
    virtual void Close() = 0;
};

// One opened module board, as Python holds it. The driver makes no promise of thread safety, and
// every call runs with the interpreter lock released (a register access is trapped and costs
// microseconds; bring-up and updates take seconds), so calls from several Python threads are
// serialised here. Only the firmware update progress queries, which the driver allows during an
// update, bypass that order.
class ModuleHandle {
public:
    explicit ModuleHandle(unsigned board);
    ~ModuleHandle();
    ModuleHandle(const ModuleHandle&) = delete;
    ModuleHandle& operator=(const ModuleHandle&) = delete;

    unsigned Board() const { return board; }
    bool Closed();
    const std::shared_ptr<Events>& GetEvents() const { return events; }

    // Runs `f` on the driver with the interpreter lock released, one call at a time.
    template <class F>
    auto Call(F&& f) -> decltype(f(std::declval<IOstrel&>())) {
        GilReleased release;
        return Run(std::forward<F>(f));
    }
    // The same on a thread that does not hold the interpreter lock.
    template <class F>
    auto Run(F&& f) -> decltype(f(std::declval<IOstrel&>())) {
        std::shared_lock life(lifetime);
        std::lock_guard order(calls);
        return f(Driver());
    }
    // The same without serialisation, for the queries the driver allows during an update and
    // the I2C master, which locks each transaction itself.
    template <class F>
    auto Query(F&& f) -> decltype(f(std::declval<IOstrel&>())) {
        GilReleased release;
        return Guarded(std::forward<F>(f));
    }
    template <class F>
    auto Guarded(F&& f) -> decltype(f(std::declval<IOstrel&>())) {
        std::shared_lock life(lifetime);
        return f(Driver());
    }

    void Lock(const DmaBuffer& buffer);
    // Runs a driver call that prepares a transfer into `address`, inside `buffer`: the driver
    // locks that address as a buffer of its own, which Release gives back with the buffer.
    template <class F>
    void Prepare(const DmaBuffer& buffer, uint8_t* address, F&& f) {
        Call([&](IOstrel& m) {
            {
                std::lock_guard guard(buffers);
                prepared[buffer.memory.get()].insert(address);
            }
            f(m);
        });
    }
    // Gives the buffer back to the board with every transfer prepared into it: the driver then
    // holds none of its memory, and the memory is freed once nothing else holds it.
    void Release(const DmaBuffer& buffer);
    // Fails with ValueError unless this module holds `buffer` locked.
    void CheckLocked(const DmaBuffer& buffer);
    size_t LockedCount();

    void AddDependent(const std::shared_ptr<Dependent>& dependent);

    // Waits until `reached` holds for the event counts, at most `timeout` seconds (None: without
    // limit), with the interpreter lock released; Ctrl-C and other signals end the wait with
    // their Python exception, and closing the module from another thread ends it with ValueError.
    // Returns whether the counts were reached.
    bool Wait(const std::function<bool(const EventCounts&)>& reached,
              const std::optional<double>& timeout);

    // Stops the board's transfers into host memory, releases every buffer locked through this
    // handle, closes what was built on the module and deletes the driver. Rethrows the first
    // failure once everything is done; the handle is closed in any case.
    void Close();

private:
    IOstrel& Driver();
    bool Holds(const std::shared_ptr<HostMemory>& memory);
    std::set<uint8_t*> PreparedIn(const HostMemory& memory);
    void StopTransfers(const std::vector<std::shared_ptr<HostMemory>>& released,
                       std::exception_ptr& failure);

    unsigned board;
    std::unique_ptr<IOstrel> module;
    std::shared_ptr<Events> events = std::make_shared<Events>();
    std::shared_mutex lifetime;  // shared by calls, exclusive while the driver is deleted
    std::mutex calls;            // one driver call at a time
    // The buffers locked through this handle: changed only inside driver calls (under `calls`),
    // read under `buffers` from any thread.
    std::mutex buffers;
    std::vector<std::shared_ptr<HostMemory>> locked;
    std::map<const HostMemory*, std::set<uint8_t*>> prepared;  // start addresses of transfers
    std::vector<std::weak_ptr<Dependent>> dependents;
};

// Whether this process has opened a board yet: the platform library reads its settings when the
// first open loads it.
bool BoardOpened();

}  // namespace ostrelpy
