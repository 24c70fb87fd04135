#pragma once

#include <array>
#include <cstddef>

#include "pcie/Platform.h"
#include "sim/bus/SimBus.h"

namespace sim {

// Injected failures of the platform calls: each armed call fails once, and the table remembers
// that it did, so a test cannot pass because its fault never happened.
class FaultTable {
public:
    void Arm(Call call, platform::Status status);
    bool Fired(Call call) const { return fired_[Index(call)]; }
    // True, with the injected status, when an armed failure fires now.
    bool Take(Call call, platform::Status* status);
    void Clear();

private:
    static constexpr size_t CALLS = static_cast<size_t>(Call::IntDisable) + 1;
    static size_t Index(Call call) { return static_cast<size_t>(call); }

    std::array<platform::Status, CALLS> armed_{};
    std::array<bool, CALLS> fired_{};
};

}  // namespace sim
