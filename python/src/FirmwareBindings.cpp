// Firmware updates of the main FPGA and of the TX FPGAs. An update takes seconds to minutes: it
// runs on a thread of its own with the interpreter lock released, while the calling thread polls
// its progress and stage (which the driver allows during an update) and hands them to the
// caller's progress function.
#include <pybind11/functional.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "Bindings.h"
#include "Errors.h"
#include "Gil.h"

namespace py = pybind11;

namespace ostrelpy {

namespace {

struct Progress {
    float percent = -1.0f;
    std::string status;
    bool operator==(const Progress&) const = default;
};

using Poll = Progress (*)(IOstrel&);

Progress MainProgress(IOstrel& m) {
    return {m.GetUpdateFirmwareProgress(), m.GetUpdateFirmwareStatus()};
}
Progress TxProgress(IOstrel& m) {
    return {m.GetUpdateTxFirmwareProgress(), m.GetUpdateTxFirmwareStatus()};
}

// Polls an update running on another thread until it ends. A flash is never left half written:
// an exception of the progress function or a Ctrl-C stops the reports, is kept, and is raised
// once the update has ended.
class Poller {
public:
    Poller(ModuleHandle& handle, Poll poll, py::object progress, double interval)
        : handle(handle), poll(poll), progress(std::move(progress)), interval(interval) {}

    void Until(std::future<void>& finished) {
        for (;;) {
            bool done = false;
            {
                GilReleased release;
                done = finished.wait_for(interval) == std::future_status::ready;
            }
            if (!pending && PyErr_CheckSignals() != 0) pending.emplace();
            Report();
            if (done) return;
        }
    }
    void RaisePending() {
        if (pending) throw std::move(*pending);
    }

private:
    void Report() {
        if (pending || progress.is_none()) return;
        const Progress now = handle.Query(poll);
        if (now == last) return;
        last = now;
        try {
            progress(now.percent, now.status);
        } catch (py::error_already_set& e) {
            pending.emplace(std::move(e));
        }
    }

    ModuleHandle& handle;
    Poll poll;
    py::object progress;
    std::chrono::duration<double> interval;
    Progress last;
    std::optional<py::error_already_set> pending;
};

template <class R, class Update>
R RunUpdate(ModuleHandle& handle, Update update, Poll poll, py::object progress, double interval) {
    if (interval <= 0) throw py::value_error("interval must be positive");
    R result{};
    std::exception_ptr failure;
    std::promise<void> ended;
    std::future<void> finished = ended.get_future();
    std::thread worker([&] {
        try {
            result = handle.Run(update);
        } catch (...) {
            failure = std::current_exception();
        }
        ended.set_value();
    });
    Poller poller(handle, poll, std::move(progress), interval);
    try {
        poller.Until(finished);
    } catch (...) {
        GilReleased release;
        worker.join();
        throw;
    }
    {
        GilReleased release;
        worker.join();
    }
    poller.RaisePending();
    if (failure) std::rethrow_exception(failure);
    return result;
}

#define PROGRESS_DOC                                                                               \
    "\n\n`progress(percent, status)` is called from this thread whenever the update's progress "   \
    "(0 to 100 within the stage) or stage text changes, polled every `interval` seconds. The "     \
    "update runs on a thread of its own and cannot be abandoned half way: an exception raised by " \
    "`progress` or a Ctrl-C is raised once the update has ended."

// The TX update keeps its file names in buffers of 64 characters and fails a longer name only
// as "Tx #1/4 firmware update failed"; the name is refused here with the reason instead.
constexpr size_t TX_FILE_NAME_MAX = 63;

void CheckTxFileName(const std::string& name) {
    if (name.size() > TX_FILE_NAME_MAX) {
        throw py::value_error("TX programming file names have at most 63 characters: '" + name +
                              "'");
    }
}

}  // namespace

void BindFirmware(Module& m) {
    m.def(
         "update_firmware",
         [](ModuleHandle& h, const std::string& filename, py::object progress, double interval) {
             RunUpdate<bool>(
                 h,
                 [&](IOstrel& o) {
                     o.UpdateFirmware(filename.c_str());
                     return true;
                 },
                 &MainProgress, std::move(progress), interval);
         },
         py::arg("filename"), py::arg("progress") = py::none(), py::arg("interval") = 0.1,
         "Writes the main FPGA image `filename` into the configuration flash; it takes effect at "
         "the FPGA's next configuration." PROGRESS_DOC)
        .def(
            "update_tx_firmware",
            [](ModuleHandle& h, const std::string& sea, const std::string& sed, py::object progress,
               double interval) {
                CheckTxFileName(sea);
                CheckTxFileName(sed);
                const int32_t result = RunUpdate<int32_t>(
                    h, [&](IOstrel& o) { return o.UpdateTxFirmware(sea.c_str(), sed.c_str()); },
                    &TxProgress, std::move(progress), interval);
                if (result != 0) {
                    ThrowTxFirmwareUpdateFailed(h.Query(&TxProgress).status.c_str());
                }
            },
            py::arg("sea_filename"), py::arg("sed_filename") = "", py::arg("progress") = py::none(),
            py::arg("interval") = 0.1,
            "Programs the four TX FPGAs with the algorithm file `sea_filename` and the data file "
            "`sed_filename` ('' for none). Raises TxFirmwareUpdateFailed with the final status "
            "when the update fails." PROGRESS_DOC)
        .def(
            "get_update_firmware_progress",
            [](ModuleHandle& h) { return h.Query(&MainProgress).percent; },
            "Percent (0 to 100) of the main image update's current stage; callable during an "
            "update.")
        .def(
            "get_update_firmware_status",
            [](ModuleHandle& h) { return h.Query(&MainProgress).status; },
            "Text of the main image update's current stage.")
        .def(
            "get_update_tx_firmware_progress",
            [](ModuleHandle& h) { return h.Query(&TxProgress).percent; },
            "Percent of the TX FPGA update's current stage; callable during an update.")
        .def(
            "get_update_tx_firmware_status",
            [](ModuleHandle& h) { return h.Query(&TxProgress).status; },
            "Text of the TX FPGA update's current stage.");
}

}  // namespace ostrelpy
