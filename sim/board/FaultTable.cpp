/*
 * Holds one pending status per call, with STATUS_SUCCESS meaning that nothing is armed; Take
 * consumes the status, so a second failure of the same call needs another Arm.
 */
#include "sim/board/FaultTable.h"

namespace sim {

void FaultTable::Arm(Call call, platform::Status status) {
    armed_[Index(call)] = status;
    fired_[Index(call)] = false;
}

bool FaultTable::Take(Call call, platform::Status* status) {
    const platform::Status armed = armed_[Index(call)];
    if (armed == platform::STATUS_SUCCESS) return false;
    armed_[Index(call)] = platform::STATUS_SUCCESS;
    fired_[Index(call)] = true;
    *status = armed;
    return true;
}

void FaultTable::Clear() {
    armed_.fill(platform::STATUS_SUCCESS);
    fired_.fill(false);
}

}  // namespace sim
