#pragma once

#include <pybind11/pybind11.h>

namespace ostrelpy {

// The interpreter lock released for a driver call or a wait, and taken back at the end of the
// scope. A thread that comes back while the interpreter exits must not take it: CPython ends such
// a thread inside the call that takes the lock, by unwinding its stack, and unwinding out of a
// destructor ends the process (std::terminate). A daemon thread that comes back then is parked
// instead: it never returns to Python, holds none of the package's locks (each scope releases the
// lock before it takes any), and ends with the process.
class GilReleased {
public:
    GilReleased();
    ~GilReleased();
    GilReleased(const GilReleased&) = delete;
    GilReleased& operator=(const GilReleased&) = delete;

private:
    PyThreadState* state;
};

// Learns when the interpreter starts to exit (an atexit handler, which runs on the exiting thread
// after the other threads that are not daemons have ended, and before CPython stops the daemons).
void WatchInterpreterExit();

}  // namespace ostrelpy
