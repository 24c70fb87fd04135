/*
 * Turns sequence settings into a list of firings, then writes that list to the board. PlanSequence
 * checks the settings, lets one of two planners fill the firings and the shot count, and only then
 * sizes the receive, because the length depends on the latest transmit delay. ProgramFirings
 * expects such a finished sequence and uses a firing's index in the list as its number on the
 * board. Lengths are in metres and times in seconds throughout; angles arrive in degrees and are
 * stored in radians.
 */
#include "acquisition/Sequence.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

#include "IOstrel.h"

namespace acquisition {

namespace {

// A plane wave uses ELEMENTS / CHANNELS = 4 of these and a focused line one, hence the limits of
// 256 angles and 1024 lines.
constexpr uint32_t MAX_FIRINGS = 1024;
constexpr float PULSE_MARGIN = 2e-6f;  // the pulse's tail after the deepest echo
constexpr uint32_t SAMPLE_GRAIN = 64;  // 64 rows of 64 bytes: one 4 KiB page
constexpr float TGC_STEP = 1e-6f;      // the FPGA steps the curve once per microsecond

float Radians(float degrees) {
    return degrees * std::numbers::pi_v<float> / 180.0f;
}

void PlanPlaneWaves(Sequence& sequence) {
    const SequenceSettings& s = sequence.settings;
    for (uint32_t a = 0; a < s.angles; ++a) {
        // Five angles up to 10 degrees give -10, -5, 0, 5 and 10. A single angle is handled apart
        // because the divisor would be 0.
        const float degrees =
            s.angles == 1 ? 0.0f
                          : -s.maxAngle + 2 * s.maxAngle * a / static_cast<float>(s.angles - 1);
        const float angle = Radians(degrees);
        float first = 0.0f;  // the element that fires first sets the time origin
        for (uint32_t e = 0; e < ELEMENTS; ++e)
            first = std::min(first, sequence.ElementX(e) * std::sin(angle));
        Firing firing;
        firing.transmit.angle = angle;
        // The delay an element at x = 0 would have, so the time the wavefront passes the array's
        // centre. Subtracting `first` keeps the delays at or above 0.
        firing.transmit.origin = -first / s.speedOfSound;
        for (uint32_t e = 0; e < ELEMENTS; ++e) {
            firing.delays.push_back((sequence.ElementX(e) * std::sin(angle) - first) /
                                    s.speedOfSound);
        }
        firing.shot = a;
        // The same transmit is repeated with the receive window at 0, 32, 64 and 96. The four
        // firings share one shot number, so 5 angles make 20 firings but 5 shots.
        for (uint32_t q = 0; q < ELEMENTS / CHANNELS; ++q) {
            firing.rxOrigin = q * CHANNELS;
            sequence.firings.push_back(firing);
        }
    }
    sequence.shots = s.angles;
}

// Aperture of `size` elements centred on x, kept on the array.
uint32_t ApertureOrigin(const Sequence& sequence, float x, uint32_t size) {
    // Inverse of ElementX: a position as a fractional element index. For x = 0 and 64 elements,
    // 63.5 - 31.5 gives origin 32, so elements 32 to 95.
    const float centre = x / sequence.settings.pitch + (ELEMENTS - 1) / 2.0f;
    const auto origin = static_cast<int>(std::lround(centre - (size - 1) / 2.0f));
    // Near the array's ends the aperture is shifted inwards, not shortened. `size` must not exceed
    // ELEMENTS.
    return static_cast<uint32_t>(std::clamp(origin, 0, static_cast<int>(ELEMENTS - size)));
}

void PlanFocusedLines(Sequence& sequence) {
    const SequenceSettings& s = sequence.settings;
    const float focus = s.focus > 0 ? s.focus : s.depth / 2;
    const float width = ELEMENTS * s.pitch;
    for (uint32_t line = 0; line < s.lines; ++line) {
        Firing firing;
        // Lines sit in the middle of equal strips: 64 lines over 38.4 mm are 0.6 mm apart, the
        // first at -18.9 mm.
        const float x = -width / 2 + (line + 0.5f) * width / static_cast<float>(s.lines);
        firing.txOrigin = ApertureOrigin(sequence, x, s.txElements);
        firing.txSize = s.txElements;
        firing.rxOrigin = ApertureOrigin(sequence, x, CHANNELS);
        float farthest = 0.0f;
        for (uint32_t e = firing.txOrigin; e < firing.txOrigin + s.txElements; ++e) {
            farthest = std::max(farthest, std::hypot(sequence.ElementX(e) - x, focus));
        }
        // ProgramFirings reads a delay for all 128 elements, so the vector has full length even
        // for a small aperture.
        firing.delays.assign(ELEMENTS, 0.0f);
        for (uint32_t e = firing.txOrigin; e < firing.txOrigin + s.txElements; ++e) {
            // The element farthest from the focus fires at 0 and nearer ones later, so all pulses
            // meet at the focus at farthest / speedOfSound, the origin stored below.
            firing.delays[e] =
                (farthest - std::hypot(sequence.ElementX(e) - x, focus)) / s.speedOfSound;
        }
        firing.transmit.kind = imaging::Transmit::Kind::Focused;
        firing.transmit.focusX = x;
        firing.transmit.focusZ = focus;
        firing.transmit.origin = farthest / s.speedOfSound;
        firing.transmit.column = static_cast<int>(line);
        firing.shot = line;
        sequence.firings.push_back(firing);
    }
    sequence.shots = s.lines;
}

}  // namespace

Sequence PlanSequence(const SequenceSettings& settings) {
    // Written as a negation so that a NaN depth is rejected too.
    if (!(settings.depth > 0) || settings.depth > 0.2f) {
        throw std::invalid_argument("depth must lie between 0 and 200 mm");
    }
    if (settings.kind == SequenceSettings::Kind::PlaneWaves &&
        (settings.angles == 0 || settings.angles * (ELEMENTS / CHANNELS) > MAX_FIRINGS)) {
        throw std::invalid_argument("plane waves: 1 to 256 angles");
    }
    if (settings.kind == SequenceSettings::Kind::FocusedLines &&
        (settings.lines == 0 || settings.lines > MAX_FIRINGS || settings.txElements == 0 ||
         settings.txElements > ELEMENTS)) {
        throw std::invalid_argument("focused lines: 1 to 1024 lines of 1 to 128 elements");
    }
    Sequence sequence;
    sequence.settings = settings;
    if (settings.kind == SequenceSettings::Kind::PlaneWaves) {
        PlanPlaneWaves(sequence);
    } else {
        PlanFocusedLines(sequence);
    }
    float latest = 0.0f;  // the last echo: the latest transmit plus the way back
    for (const Firing& f : sequence.firings)
        latest = std::max(latest, *std::max_element(f.delays.begin(), f.delays.end()));
    // With the default settings: 4.3 us of delay, 60 us for 2.2 depths and the 2 us margin make
    // 66.3 us, or 2155 samples, rounded up to 2176 (34 x 64).
    const float time = latest + 2.2f * settings.depth / settings.speedOfSound + PULSE_MARGIN;
    const auto samples = static_cast<uint32_t>(std::ceil(time * settings.sampleRate));
    sequence.samples = (samples + SAMPLE_GRAIN - 1) / SAMPLE_GRAIN * SAMPLE_GRAIN;
    return sequence;
}

void ProgramFirings(IOstrel& module, const Sequence& sequence) {
    const auto count = static_cast<uint16_t>(sequence.firings.size());
    module.SetNumberOfFirings(count);
    std::vector<uint8_t> identity(CHANNELS);
    for (uint8_t r = 0; r < CHANNELS; ++r) identity[r] = r;
    module.SetRxChannelMapping(identity, 0);
    const SequenceSettings& s = sequence.settings;
    for (uint16_t f = 0; f < count; ++f) {
        const Firing& firing = sequence.firings[f];
        for (uint32_t e = 0; e < ELEMENTS; ++e) {
            module.SetTxDelay(static_cast<uint8_t>(e), firing.delays[e], f);
        }
        module.SetTxFreqency(s.frequency, f);
        module.SetTxHalfPeriods(static_cast<uint8_t>(s.halfPeriods), f);
        module.SetTxInvert(0, f);
        module.SetTxAperture(static_cast<uint8_t>(firing.txOrigin),
                             static_cast<uint8_t>(firing.txSize), f);
        module.SetRxAperture(static_cast<uint8_t>(firing.rxOrigin), CHANNELS, f);
    }
    // Gain rising from -20 dB at the trigger to 0 dB at the deepest echo.
    const float end = sequence.samples / s.sampleRate;
    std::vector<float> curve;
    // The curve starts at 0.5 and approaches 1.0 without reaching it, as t stays below `end`. It
    // stops at 1022 entries even when `end` lies later.
    for (float t = 0; t < end && curve.size() < 1022; t += TGC_STEP)
        curve.push_back(0.5f + 0.5f * t / end);
    module.TGCSetSamples(curve, 0);
    module.TGCEnable();
}

}  // namespace acquisition
