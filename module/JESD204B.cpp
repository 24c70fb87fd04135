/*
 * Drives one JESD204B receiver through its register window. ReadErrors takes a snapshot that
 * HasLinkError judges without device access; both index it by jesd::ERROR_FLAGS.
 */
#include "module/JESD204B.h"

#include "OstrelExceptions.h"

namespace kaldo {

JESD204B::JESD204B(PCIDeviceBase* device, unsigned bar, uint64_t offset, int index)
    : registers(device, bar, offset), index(index) {}

// Receiver 0 takes the first three lane controls, receiver 1 the fourth.
void JESD204B::ConfigureLanes() const {
    for (size_t i = 0; i < std::size(jesd::LANE_CONTROL); ++i) {
        // Comparing two booleans: index 0 sets controls 0 to 2 and clears 3, another index does
        // the reverse.
        const bool set = (i < 3) == (index == 0);
        if (set) {
            registers.SetBits(jesd::LANE_CONTROL[i], jesd::LANE_BIT);
        } else {
            registers.ClearBits(jesd::LANE_CONTROL[i], jesd::LANE_BIT);
        }
    }
}

JESD204B::Errors JESD204B::ReadErrors() const {
    Errors errors{};
    for (size_t i = 0; i < jesd::ERROR_FLAG_COUNT; ++i) {
        const auto& flag = jesd::ERROR_FLAGS[i];
        // The register is read afresh for each flag, so one snapshot can span several moments.
        errors[i] = (registers.Read(flag.reg) >> flag.bit) & 1;
    }
    return errors;
}

bool JESD204B::HasLinkError(const Errors& errors) {
    for (size_t i = 0; i < jesd::ERROR_FLAG_COUNT; ++i) {
        if (errors[i] && jesd::ERROR_FLAGS[i].linkError) return true;
    }
    return false;
}

}  // namespace kaldo
