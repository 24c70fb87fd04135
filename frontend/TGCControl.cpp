#include "frontend/TGCControl.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "OstrelExceptions.h"
#include "frontend/TGCRegisters.h"

namespace kaldo {

using namespace tgc;

TGCControl::TGCControl(PCIDeviceBase* device, unsigned bar, uint64_t controlOffset,
                       uint64_t samplesOffset)
    : control(device, bar, controlOffset), samples(device, bar, samplesOffset) {}

void TGCControl::Enable() const {
    control.SetBits(CONTROL, CONTROL_ENABLE);
}

void TGCControl::Disable() const {
    control.ClearBits(CONTROL, CONTROL_ENABLE);
}

// The enable bit is left alone: a curve can be replaced while compensation runs.
void TGCControl::SetSamples(std::span<const uint16_t> words) const {
    if (words.size() > SAMPLE_WORDS) throw TGCControlException("Too many TGC samples.");
    control.Update(CONTROL, CONTROL_COUNT, static_cast<uint32_t>(words.size()) << 16);
    for (size_t i = 0; i < words.size(); ++i) samples.Write16(2 * i, words[i]);
}

std::vector<uint16_t> TGCControl::Words(const std::vector<float>& samples) {
    std::vector<uint16_t> words;
    words.reserve(samples.size() + 2);
    words.push_back(LEADING_WORD);
    for (size_t i = 0; i < samples.size(); ++i) {
        if (!std::isfinite(samples[i])) {
            throw TGCControlException(
                fmt::format("TGC sample {} is not a number: {}", i, samples[i]));
        }
        // Codes outside 0..3000 wrap to 16 bits; beyond 32 bits the conversion itself would be
        // undefined, so the value is first held to that range.
        const double value =
            std::clamp(samples[i] * -3000.0f + 3000.0f, -2147483648.0f, 2147483520.0f);
        words.push_back(static_cast<uint16_t>(static_cast<int32_t>(value)));
    }
    words.push_back(TRAILING_WORD);
    return words;
}

}  // namespace kaldo
