// Sessions of the scan library, whose frames reach Python as views of the locked host buffers.
//
// The C++ session waits on its own condition variable, fed by the interrupt thread's transfer
// callback: no callback ever takes the interpreter lock. Python waits in short slices with the
// lock released and runs the signal handlers between them, so Ctrl-C raises KeyboardInterrupt
// within one slice; the session is stopped before the exception leaves.
#include <pybind11/stl.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "Gil.h"
#include "ModuleHandle.h"
#include "Scan.h"
#include "ostrel/scan/Session.h"

namespace py = pybind11;
using namespace ostrel::scan;

namespace ostrelpy {

namespace {

constexpr std::chrono::milliseconds SLICE{50};  // how soon Ctrl-C and a stop are seen

// A session on a module opened from Python. The module closes it (Dependent) before the driver
// goes. Calls reach the driver through the module's order of calls: a wait holds it for one
// slice at most.
class ScanSession : public Dependent {
public:
    ScanSession(std::shared_ptr<ModuleHandle> module, Sequence& sequence,
                const SessionSettings& settings)
        : module(std::move(module)) {
        shape = {static_cast<py::ssize_t>(sequence.firings.size()),
                 static_cast<py::ssize_t>(sequence.samples), CHANNELS};
        this->module->Call([&](IOstrel& m) {
            ProgramSequence(m, sequence);
            session = std::make_unique<Session>(m, sequence, settings);
        });
    }
    ~ScanSession() override {
        try {
            Stop();
        } catch (...) {  // a destructor cannot report; stop() called from Python does
        }
    }

    void Close() override { Stop(); }

    // Stops the board and releases the buffers, the memory staying with any views.
    void Stop() {
        if (stopped.exchange(true)) return;
        session->RequestStop();  // ends a wait in another thread within its slice
        GilReleased release;
        module->Run([&](IOstrel&) {
            std::lock_guard order(calls);
            session->Stop();
        });
    }

    void Start() {
        Do([&] { session->Start(); });
        started = true;
    }

    // The next frame, held; None on time-out or once stopped. A signal handler's exception
    // stops the session and propagates.
    py::object Hold(std::optional<double> timeout) {
        using Clock = std::chrono::steady_clock;
        const auto deadline =
            Clock::now() + std::chrono::duration_cast<Clock::duration>(
                               std::chrono::duration<double>(timeout.value_or(0.0)));
        for (;;) {
            if (stopped || session->StopRequested()) return py::none();
            auto slice = std::chrono::duration_cast<std::chrono::milliseconds>(SLICE);
            if (timeout) {
                slice = std::min(slice, std::chrono::ceil<std::chrono::milliseconds>(
                                            std::max(deadline - Clock::now(), Clock::duration{})));
            }
            std::optional<HeldFrame> frame;
            {
                GilReleased release;
                try {
                    module->Run([&](IOstrel&) {
                        std::lock_guard order(calls);
                        if (stopped) return;
                        try {
                            frame = session->Hold(slice);
                        } catch (...) {  // a silent board, or a failure stopping after it
                            if (session->HostBuffers().empty()) stopped = true;
                            throw;
                        }
                    });
                } catch (const std::invalid_argument&) {
                    if (!stopped) throw;  // else the module closed, the session stopped first
                }
            }
            if (frame) return ToPython(*frame);
            if (PyErr_CheckSignals() != 0) {
                py::error_already_set interrupted;
                Stop();
                throw interrupted;
            }
            if (timeout && Clock::now() >= deadline) return py::none();
        }
    }

    void HandBack() {
        Do([&] { session->HandBack(); });
    }

    std::vector<uintptr_t> BufferAddresses() {
        std::vector<uintptr_t> addresses;
        std::lock_guard order(calls);
        for (const int16_t* buffer : session->HostBuffers())
            addresses.push_back(reinterpret_cast<uintptr_t>(buffer));
        return addresses;
    }
    SessionStats Stats() {
        std::lock_guard order(calls);
        return session->Stats();
    }
    uint32_t Held() {
        std::lock_guard order(calls);
        return session->HeldFrames();
    }
    bool Running() const { return started && !stopped; }
    bool Stopped() const { return stopped; }
    void RequestStop() { session->RequestStop(); }

private:
    template <class F>
    void Do(F&& f) {
        if (stopped) return;
        GilReleased release;
        module->Run([&](IOstrel&) {
            std::lock_guard order(calls);
            f();
        });
    }

    // The frame as a read-only int16 view of its host buffer; the view's base shares the
    // buffer's ownership, so its memory outlives the session if need be.
    py::tuple ToPython(const HeldFrame& frame) {
        auto* owner = new std::shared_ptr<const int16_t>(frame.rows);
        py::capsule base(owner,
                         [](void* p) { delete static_cast<std::shared_ptr<const int16_t>*>(p); });
        py::array_t<int16_t> view(shape, frame.rows.get(), base);
        view.attr("setflags")(py::arg("write") = false);
        const double arrival =
            std::chrono::duration<double>(frame.arrival.time_since_epoch()).count();
        return py::make_tuple(view, frame.index, arrival, frame.receiveOverflows,
                              frame.transferOverflows, frame.buffer);
    }

    std::shared_ptr<ModuleHandle> module;
    std::vector<py::ssize_t> shape;
    std::unique_ptr<Session> session;
    std::mutex calls;  // one session call at a time
    std::atomic<bool> stopped{false};
    bool started = false;
};

}  // namespace

void BindSession(py::module_& scan) {
    py::class_<SessionStats>(scan, "SessionStats", "What a session delivered so far.")
        .def_readonly("frames", &SessionStats::frames)
        .def_readonly("bytes", &SessionStats::bytes)
        .def_readonly("seconds", &SessionStats::seconds, "From start to the last frame taken.")
        .def_readonly("receive_overflows", &SessionStats::receiveOverflows)
        .def_readonly("transfer_overflows", &SessionStats::transferOverflows)
        .def("__repr__", [](const SessionStats& s) {
            return py::str("SessionStats(frames={}, bytes={}, seconds={:.3f})")
                .format(s.frames, s.bytes, s.seconds);
        });
    py::class_<ScanSession, std::shared_ptr<ScanSession>>(scan, "NativeSession",
                                                          "The scan library's session.")
        .def(py::init([](std::shared_ptr<ModuleHandle> module, Sequence& sequence, uint32_t buffers,
                         uint32_t triggerPeriod, double frameLimit) {
                 SessionSettings settings;
                 settings.buffers = buffers;
                 settings.triggerPeriod = triggerPeriod;
                 settings.frameLimit = std::chrono::milliseconds(std::llround(frameLimit * 1e3));
                 auto session = std::make_shared<ScanSession>(module, sequence, settings);
                 module->AddDependent(session);
                 return session;
             }),
             py::arg("module"), py::arg("sequence"), py::arg("buffers"), py::arg("trigger_period"),
             py::arg("frame_limit"))
        .def("start", &ScanSession::Start)
        .def("hold", &ScanSession::Hold, py::arg("timeout") = py::none())
        .def("hand_back", &ScanSession::HandBack)
        .def("stop", &ScanSession::Stop)
        .def("request_stop", &ScanSession::RequestStop)
        .def_property_readonly("buffer_addresses", &ScanSession::BufferAddresses)
        .def_property_readonly("held_frames", &ScanSession::Held)
        .def_property_readonly("running", &ScanSession::Running)
        .def_property_readonly("stopped", &ScanSession::Stopped)
        .def("stats", &ScanSession::Stats);
}

}  // namespace ostrelpy
