#pragma once

namespace sim {

class BarMapping;

// Trap-and-emulate of register pages. One SIGSEGV handler for the process, installed when the
// first BAR is registered: a fault on a register page of a registered BAR is decoded, handed to
// the board's cores and stepped over; any other fault goes to the handler that was installed
// before, or ends the process as it would have without us.
class TrapHandler {
public:
    static constexpr int MAX_MAPPINGS = 128;

    // The lookup table is lock-free: the handler may run on any thread at any time.
    static void Register(BarMapping* mapping);
    static void Unregister(BarMapping* mapping);
};

}  // namespace sim
