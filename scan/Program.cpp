// Programming a planned sequence through the driver, and reading back what the board applies.
#include <IOstrel.h>

#include "ostrel/scan/Sequence.h"

namespace ostrel::scan {

namespace {

constexpr float TGC_STEP = 1e-6f;  // the FPGA steps the curve once per microsecond
constexpr size_t TGC_SAMPLES = 1022;

// The settings' curve, its last value held to the deepest echo (past the curve the board
// attenuates fully); without one, a gain rising from -20 dB at the trigger to 0 dB there.
void ProgramTgc(IOstrel& module, const Sequence& sequence) {
    const float end = static_cast<float>(sequence.samples) / sequence.settings.sampleRate;
    std::vector<float> ramp;
    for (float t = 0; t < end && ramp.size() < TGC_SAMPLES; t += TGC_STEP)
        ramp.push_back(0.5f + 0.5f * t / end);
    std::vector<float> curve = sequence.settings.tgc;
    if (curve.empty()) {
        curve = std::move(ramp);
    } else if (curve.size() < ramp.size()) {
        curve.resize(ramp.size(), curve.back());
    }
    module.TGCSetSamples(curve, 0);
    module.TGCEnable();
}

}  // namespace

void ProgramSequence(IOstrel& module, Sequence& sequence) {
    const auto count = static_cast<uint16_t>(sequence.firings.size());
    const SequenceSettings& s = sequence.settings;
    module.SetNumberOfFirings(count);
    std::vector<uint8_t> identity(CHANNELS);
    for (uint8_t r = 0; r < CHANNELS; ++r) identity[r] = r;
    module.SetRxChannelMapping(identity, 0);
    for (uint16_t f = 0; f < count; ++f) {
        Firing& firing = sequence.firings[f];
        const Wave& wave = sequence.waves[firing.wave];
        // The TX chips count whole microseconds and clocks of the TX clock: the delay they hold
        // is the one the driver returns.
        firing.appliedDelays.assign(s.probe.elements, 0.0f);
        for (uint32_t e = 0; e < s.probe.elements; ++e) {
            firing.appliedDelays[e] =
                module.SetTxDelay(static_cast<uint8_t>(e), firing.delays[e], f);
        }
        sequence.appliedFrequency = module.SetTxFreqency(s.frequency, f);
        sequence.appliedHalfPeriods =
            module.SetTxHalfPeriods(static_cast<uint8_t>(s.halfPeriods), f);
        module.SetTxInvert(0, f);
        module.SetTxAperture(static_cast<uint8_t>(wave.txOrigin), static_cast<uint8_t>(wave.txSize),
                             f);
        module.SetRxAperture(static_cast<uint8_t>(firing.rxOrigin), CHANNELS, f);
    }
    // A wave's firings hold the same delays: its time comes from the first of them.
    std::vector<bool> timed(sequence.waves.size(), false);
    for (const Firing& firing : sequence.firings) {
        if (timed[firing.wave]) continue;
        Wave& wave = sequence.waves[firing.wave];
        wave.time = WaveTime(wave, firing.appliedDelays, s);
        timed[firing.wave] = true;
    }
    ProgramTgc(module, sequence);
}

}  // namespace ostrel::scan
