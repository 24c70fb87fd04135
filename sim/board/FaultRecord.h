#pragma once

#include <array>
#include <atomic>

#include "sim/board/BoardFault.h"

namespace sim {

// Which of a board's injected faults fired. Models fire from the fault handler's thread, tests
// read from theirs; arming a fault clears its record.
class FaultRecord {
public:
    void Fire(BoardFault fault) { fired_[Index(fault)].store(true); }
    bool Fired(BoardFault fault) const { return fired_[Index(fault)].load(); }
    void Clear(BoardFault fault) { fired_[Index(fault)].store(false); }

private:
    static size_t Index(BoardFault fault) { return static_cast<size_t>(fault); }

    std::array<std::atomic<bool>, BOARD_FAULTS> fired_{};
};

}  // namespace sim
