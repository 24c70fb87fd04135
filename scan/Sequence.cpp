// Planning a sequence: the waves, the firings that transmit and receive them, their delays and
// the receive length.
#include "ostrel/scan/Sequence.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace ostrel::scan {

namespace {

constexpr uint32_t MAX_FIRINGS = 1024;
constexpr float PULSE_MARGIN = 2e-6f;  // the pulse's tail after the deepest echo
constexpr uint32_t SAMPLE_GRAIN = 64;  // 64 rows of 64 bytes: one 4 KiB page
constexpr size_t TGC_SAMPLES = 1022;   // the TGC memory's 1024 words less the leading and trailing
constexpr double TICK = 1e-6;          // seconds per sequencer tick

float Radians(float degrees) {
    return degrees * std::numbers::pi_v<float> / 180.0f;
}

float Steering(const SequenceSettings& s, uint32_t a) {
    if (s.angles == 1) return 0.0f;
    return Radians(-s.maxAngle +
                   2 * s.maxAngle * static_cast<float>(a) / static_cast<float>(s.angles - 1));
}

// Delays that make each element fire `lead(e)` seconds after the first to fire.
template <typename Lead>
std::vector<float> DelaysFrom(const SequenceSettings& s, uint32_t origin, uint32_t size,
                              Lead lead) {
    std::vector<float> delays(s.probe.elements, 0.0f);
    float first = INFINITY;
    for (uint32_t e = origin; e < origin + size; ++e) first = std::min(first, lead(e));
    for (uint32_t e = origin; e < origin + size; ++e) delays[e] = lead(e) - first;
    return delays;
}

// A wave received over the whole array: four firings, one per group of 32 elements.
void AddWholeArrayWave(Sequence& sequence, const Wave& wave, const std::vector<float>& delays) {
    const auto index = static_cast<uint32_t>(sequence.waves.size());
    sequence.waves.push_back(wave);
    for (uint32_t origin = 0; origin < sequence.settings.probe.elements; origin += CHANNELS) {
        sequence.firings.push_back(Firing{index, origin, delays, {}});
    }
}

void PlanPlaneWaves(Sequence& sequence) {
    const SequenceSettings& s = sequence.settings;
    for (uint32_t a = 0; a < s.angles; ++a) {
        Wave wave;
        wave.angle = Steering(s, a);
        wave.txSize = s.probe.elements;
        AddWholeArrayWave(sequence, wave, DelaysFrom(s, 0, wave.txSize, [&](uint32_t e) {
                              return s.probe.ElementX(e) * std::sin(wave.angle) / s.speedOfSound;
                          }));
    }
}

// The virtual source lies behind the array: the wave leaves it at once and each element fires
// when the spherical wavefront reaches it.
void PlanDivergingWaves(Sequence& sequence) {
    const SequenceSettings& s = sequence.settings;
    const float width = static_cast<float>(s.probe.elements) * s.probe.pitch;
    const float distance = s.sourceDistance > 0 ? s.sourceDistance : width / 2;
    for (uint32_t a = 0; a < s.angles; ++a) {
        Wave wave;
        wave.kind = WaveKind::Diverging;
        wave.angle = Steering(s, a);
        wave.sourceX = -distance * std::sin(wave.angle);
        wave.sourceZ = -distance * std::cos(wave.angle);
        wave.txSize = s.probe.elements;
        AddWholeArrayWave(sequence, wave, DelaysFrom(s, 0, wave.txSize, [&](uint32_t e) {
                              return std::hypot(s.probe.ElementX(e) - wave.sourceX, wave.sourceZ) /
                                     s.speedOfSound;
                          }));
    }
}

// Aperture of `size` elements centred on x, kept on the array.
uint32_t ApertureOrigin(const Probe& probe, float x, uint32_t size) {
    const float centre = x / probe.pitch + static_cast<float>(probe.elements - 1) / 2.0f;
    const auto origin = static_cast<int>(std::lround(centre - static_cast<float>(size - 1) / 2));
    return static_cast<uint32_t>(std::clamp(origin, 0, static_cast<int>(probe.elements - size)));
}

// Each line transmits from the elements within focus / F-number around it, the outer ones
// first, converging on the focus below the line, and receives on the 32 elements around it.
void PlanFocusedLines(Sequence& sequence) {
    const SequenceSettings& s = sequence.settings;
    const float focus = s.focus > 0 ? s.focus : s.depth / 2;
    const float width = static_cast<float>(s.probe.elements) * s.probe.pitch;
    const auto size = static_cast<uint32_t>(std::clamp(
        std::lround(focus / s.fNumber / s.probe.pitch), 1l, static_cast<long>(s.probe.elements)));
    for (uint32_t line = 0; line < s.lines; ++line) {
        Wave wave;
        wave.kind = WaveKind::Focused;
        wave.sourceX =
            -width / 2 + (static_cast<float>(line) + 0.5f) * width / static_cast<float>(s.lines);
        wave.sourceZ = focus;
        wave.txOrigin = ApertureOrigin(s.probe, wave.sourceX, size);
        wave.txSize = size;
        const auto delays = DelaysFrom(s, wave.txOrigin, size, [&](uint32_t e) {
            return -std::hypot(s.probe.ElementX(e) - wave.sourceX, focus) / s.speedOfSound;
        });
        sequence.firings.push_back(
            Firing{line, ApertureOrigin(s.probe, wave.sourceX, CHANNELS), delays, {}});
        sequence.waves.push_back(wave);
    }
}

// The board turns a value v into the code 3000 - 3000 v, stored in 16 bits: outside 0 to 1 it
// wraps into another gain.
void CheckTgc(const std::vector<float>& tgc) {
    if (tgc.size() > TGC_SAMPLES) {
        throw std::invalid_argument(
            fmt::format("TGC curve: {} samples; the board holds {}", tgc.size(), TGC_SAMPLES));
    }
    for (size_t i = 0; i < tgc.size(); ++i) {
        if (!(tgc[i] >= 0.0f && tgc[i] <= 1.0f)) {
            throw std::invalid_argument(
                fmt::format("TGC curve: {} at sample {} lies outside 0 to 1 (0: 40 dB of "
                            "attenuation, 1: none)",
                            tgc[i], i));
        }
    }
}

void Check(const SequenceSettings& s) {
    if (s.probe.elements != ELEMENTS || !(s.probe.pitch > 0)) {
        throw std::invalid_argument("the probe must have 128 elements at a positive pitch");
    }
    if (!(s.depth > 0) || s.depth > 0.2f) {
        throw std::invalid_argument("depth must lie between 0 and 200 mm");
    }
    if (!(s.speedOfSound > 0) || !(s.sampleRate > 0) || !(s.frequency > 0)) {
        throw std::invalid_argument("speed of sound, sample rate and frequency must be positive");
    }
    const bool whole = s.kind != WaveKind::Focused;
    if (whole && (s.angles == 0 || s.angles * (ELEMENTS / CHANNELS) > MAX_FIRINGS)) {
        throw std::invalid_argument("plane and diverging waves: 1 to 256 angles");
    }
    if (whole && !(std::abs(s.maxAngle) <= 45)) {
        throw std::invalid_argument("the steering angle must lie within 45 degrees");
    }
    if (!whole && (s.lines == 0 || s.lines > MAX_FIRINGS || !(s.fNumber > 0))) {
        throw std::invalid_argument("focused lines: 1 to 1024 lines, a positive F-number");
    }
    if (s.focus < 0 || s.sourceDistance < 0) {
        throw std::invalid_argument("focus and source distance must not be negative");
    }
    CheckTgc(s.tgc);
}

// Seconds from the trigger to the receive's last sample.
double ReceiveTime(const Sequence& sequence) {
    return (static_cast<double>(sequence.rxStart) + sequence.samples) / sequence.settings.sampleRate;
}

}  // namespace

float Sequence::PulseLag() const {
    const float frequency = Programmed() ? appliedFrequency : settings.frequency;
    const uint32_t halfPeriods = Programmed() ? appliedHalfPeriods : settings.halfPeriods;
    // The burst's centre of energy, half its half periods after it starts.
    return static_cast<float>(halfPeriods) / (4 * frequency);
}

Sequence PlanSequence(const SequenceSettings& settings) {
    Check(settings);
    Sequence sequence;
    sequence.settings = settings;
    if (settings.kind == WaveKind::Plane) PlanPlaneWaves(sequence);
    if (settings.kind == WaveKind::Diverging) PlanDivergingWaves(sequence);
    if (settings.kind == WaveKind::Focused) PlanFocusedLines(sequence);
    for (Firing& firing : sequence.firings) {
        Wave& wave = sequence.waves[firing.wave];
        wave.time = WaveTime(wave, firing.delays, settings);
    }
    float latest = 0.0f;  // the last echo: the latest transmit plus the way back
    for (const Firing& f : sequence.firings)
        latest = std::max(latest, *std::max_element(f.delays.begin(), f.delays.end()));
    const float time = latest + 2.2f * settings.depth / settings.speedOfSound + PULSE_MARGIN;
    const auto samples = static_cast<uint32_t>(std::ceil(time * settings.sampleRate));
    sequence.samples = (samples + SAMPLE_GRAIN - 1) / SAMPLE_GRAIN * SAMPLE_GRAIN;
    return sequence;
}

uint32_t ShortestTriggerPeriod(const Sequence& sequence) {
    return static_cast<uint32_t>(std::ceil(ReceiveTime(sequence) / TICK - 1e-6));
}

void CheckTriggerPeriod(const Sequence& sequence, uint32_t triggerPeriod) {
    if (triggerPeriod >= ShortestTriggerPeriod(sequence)) return;
    throw std::invalid_argument(fmt::format(
        "trigger period {} us: shorter than the receive it starts, {:.2f} us ({} samples at {:g} "
        "MHz)",
        triggerPeriod, ReceiveTime(sequence) * 1e6, sequence.rxStart + sequence.samples,
        sequence.settings.sampleRate / 1e6));
}

float WaveTime(const Wave& wave, const std::vector<float>& delays,
               const SequenceSettings& settings) {
    const Probe& probe = settings.probe;
    const float c = settings.speedOfSound;
    double sum = 0;
    for (uint32_t e = wave.txOrigin; e < wave.txOrigin + wave.txSize; ++e) {
        const float x = probe.ElementX(e);
        const float path = std::hypot(x - wave.sourceX, wave.sourceZ);
        switch (wave.kind) {
            case WaveKind::Plane:  // passes element e at time + x sin / c
                sum += delays[e] - x * std::sin(wave.angle) / c;
                break;
            case WaveKind::Focused:  // reaches the focus at time + |focus| / c
                sum += delays[e] + path / c;
                break;
            case WaveKind::Diverging:  // left the source at time - |source| / c
                sum += delays[e] - path / c;
                break;
        }
    }
    const auto mean = static_cast<float>(sum / wave.txSize);
    const float source = std::hypot(wave.sourceX, wave.sourceZ) / c;
    if (wave.kind == WaveKind::Focused) return mean - source;
    if (wave.kind == WaveKind::Diverging) return mean + source;
    return mean;
}

}  // namespace ostrel::scan
