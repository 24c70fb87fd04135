#pragma once

#include <chrono>

#include "pcie/RegisterBlock.h"

namespace kaldo {

// The reconfiguration window of a group of four transceiver channels.
class TransceiverReconfig {
public:
    TransceiverReconfig(PCIDeviceBase* device, unsigned bar, uint64_t offset,
                        std::chrono::milliseconds timeout);

    void Recalibrate() const;

private:
    void WaitWhileBusy(uint64_t channel, uint32_t flag) const;

    RegisterBlock registers;
    std::chrono::milliseconds timeout;
};

}  // namespace kaldo
