#pragma once

namespace sim {

class BarMapping;

// Trap-and-emulate of register pages. One SIGSEGV handler for the process, installed when the
// first BAR is registered: a fault on a register page of a registered, open BAR is decoded,
// handed to the board's cores and stepped over; an access to a closed device, to a board that is
// gone or between a board's BARs ends the process with a message naming the address; any other
// fault goes to the handler that was installed before, or ends the process as it would have
// without us.
class TrapHandler {
public:
    static constexpr int MAX_MAPPINGS = 128;

    // The lookup table is lock-free: the handler may run on any thread at any time.
    static void Register(BarMapping* mapping);
    static void Unregister(BarMapping* mapping);

    // True while our handler is the process's SIGSEGV handler. When another took its place (a
    // host's crash reporter, say), writes a message saying so to the standard error stream and
    // returns false: register accesses would no longer be emulated.
    static bool CheckInstalled();
};

}  // namespace sim
