#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "pcie/RegisterBlock.h"

namespace kaldo {

// Time-gain compensation: the curve of gain codes the FPGA steps through during each receive.
class TGCControl {
public:
    TGCControl(PCIDeviceBase* device, unsigned bar, uint64_t controlOffset, uint64_t samplesOffset);

    void Enable() const;
    void Disable() const;
    void SetSamples(std::span<const uint16_t> words) const;

    // The words loaded for host samples: 0 to 1 map onto codes 3000 down to 0, framed by the
    // leading and trailing words.
    static std::vector<uint16_t> Words(const std::vector<float>& samples);

private:
    RegisterBlock control;
    RegisterBlock samples;
};

}  // namespace kaldo
