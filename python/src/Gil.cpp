#include "Gil.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace py = pybind11;

namespace ostrelpy {

namespace {

std::atomic<bool> exiting{false};
std::atomic<unsigned long> exitingThread{0};  // the thread that runs the exit, once known
std::atomic<int> returning{0};                // threads taking the lock back right now

bool Finalizing() {
#if PY_VERSION_HEX >= 0x030D0000
    return Py_IsFinalizing() != 0;
#else
    return _Py_IsFinalizing() != 0;
#endif
}

[[noreturn]] void Park() {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
}

// Runs with the lock held on the exiting thread. A thread already on its way back is let through
// first, with the lock released meanwhile: it returns to Python and parks at its next wait.
void InterpreterExits() {
    exitingThread = PyThread_get_thread_ident();
    exiting = true;
    py::gil_scoped_release release;  // this thread is the one allowed to take it back
    while (returning != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace

GilReleased::GilReleased() : state(PyEval_SaveThread()) {}

GilReleased::~GilReleased() {
    ++returning;
    if ((exiting || Finalizing()) && PyThread_get_thread_ident() != exitingThread) {
        --returning;
        Park();
    }
    PyEval_RestoreThread(state);
    --returning;
}

void WatchInterpreterExit() {
    // Until the handler has run, the exit is taken to be the main thread's.
    exitingThread =
        py::module_::import("threading").attr("main_thread")().attr("ident").cast<unsigned long>();
    py::module_::import("atexit").attr("register")(py::cpp_function(&InterpreterExits));
}

}  // namespace ostrelpy
