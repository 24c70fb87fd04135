#pragma once

#include <array>
#include <chrono>

#include "module/JESD204BRegisters.h"
#include "pcie/RegisterBlock.h"

namespace kaldo {

// One JESD204B receiver core: lane set-up and its error flags.
class JESD204B {
public:
    using Errors = std::array<bool, jesd::ERROR_FLAG_COUNT>;

    JESD204B(PCIDeviceBase* device, unsigned bar, uint64_t offset, int index);

    void ConfigureLanes() const;
    // The flags in the order of jesd::ERROR_FLAGS; reading does not clear them.
    Errors ReadErrors() const;
    static bool HasLinkError(const Errors& errors);

private:
    RegisterBlock registers;
    int index;
};

}  // namespace kaldo
