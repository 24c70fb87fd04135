// A recording's fields against the format's types and the bounds of channel data of an array.
#include "RecordingCheck.h"

#include <fmt/format.h>

#include <stdexcept>

namespace ostrel::scan {

namespace {

// The angle bounds are computed in float as well, so an angle stored as the float nearest to pi/2
// still passes.
constexpr float PI = 3.14159265358979f;

// A real field within [low, high] (so never NaN); `range` says the bounds as a reader reads them.
void Within(float value, float low, float high, const std::string& name, const char* unit,
            const char* range) {
    // Written as the test to accept, because NaN fails every comparison and so falls through to
    // the throw; a test for value < low or value > high would let it pass.
    if (value >= low && value <= high) return;
    throw std::invalid_argument(
        fmt::format("{} is {:g}{}{}, not within {}", name, value, *unit ? " " : "", unit, range));
}

// Both bounds are allowed values; `what` is the noun after the number in the message.
void Count(size_t value, size_t low, size_t high, const std::string& name, const char* what) {
    if (value >= low && value <= high) return;
    throw std::invalid_argument(
        fmt::format("{} holds {} {}, not within {} to {}", name, value, what, low, high));
}

// Gives each field the name its reader knows: a path in the file, or the member of Recording. The
// choice is made once, at construction, so the checks pass both names and need not know which is
// used.
class Names {
public:
    explicit Names(FieldNames names) : file_(names == FieldNames::File) {}
    std::string operator()(const char* file, const char* member) const {
        return file_ ? std::string("channel_data/") + file : member;
    }
    std::string Wave(size_t w, const char* file, const char* member) const {
        // Groups in the file are numbered from 1 and the vector from 0: for w = 0 the message
        // names sequence_0001 or waves[0].
        return file_ ? fmt::format("channel_data/sequence/sequence_{:04}/{}", w + 1, file)
                     : fmt::format("waves[{}].{}", w, member);
    }
    std::string Element(size_t e) const {
        return file_ ? fmt::format("channel_data/probe/geometry x of element {}", e)
                     : fmt::format("elementX[{}]", e);
    }

private:
    bool file_;
};

// Several lower bounds are 0 because 0 is a legitimate entry: Describe, for one, records a prf of
// 0 when there is no trigger period.
void CheckTop(const Recording& r, const Names& n) {
    Within(r.samplingFrequency, 100e3f, 10e9f, n("sampling_frequency", "samplingFrequency"), "Hz",
           "100 kHz to 10 GHz");
    Within(r.initialTime, -1, 1, n("initial_time", "initialTime"), "s", "-1 to 1 s");
    Within(r.soundSpeed, 100, 20000, n("sound_speed", "soundSpeed"), "m/s", "100 to 20000 m/s");
    Within(r.modulationFrequency, 0, 10e9f, n("modulation_frequency", "modulationFrequency"), "Hz",
           "0 to 10 GHz");
    Within(r.prf, 0, 100e6f, n("PRF", "prf"), "Hz", "0 to 100 MHz");
    Within(r.centreFrequency, 0, 10e9f, n("pulse/center_frequency", "centreFrequency"), "Hz",
           "0 to 10 GHz");
    Within(r.fractionalBandwidth, 0, 10, n("pulse/fractional_bandwidth", "fractionalBandwidth"), "",
           "0 to 10");
    Count(r.activeElements, 0, MAX_ELEMENTS, n("N_active_elements", "activeElements"), "elements");
}

void CheckProbe(const Recording& r, const Names& n) {
    // Bounds the element count first; with the size comparison after it, the loop over elementX is
    // bounded too.
    Count(r.probe.elements, 1, MAX_ELEMENTS, n("probe/geometry", "probe"), "elements");
    // The count and the positions are stored separately, so they can disagree; code that walks one
    // by the other's length relies on this check.
    if (r.elementX.size() != r.probe.elements) {
        throw std::invalid_argument(fmt::format("elementX holds {} positions for {} elements",
                                                r.elementX.size(), r.probe.elements));
    }
    for (size_t e = 0; e < r.elementX.size(); ++e)
        Within(r.elementX[e], -1, 1, n.Element(e), "m", "-1 to 1 m");
    Within(r.probe.pitch, -1, 1, n("probe/pitch", "probe.pitch"), "m", "-1 to 1 m");
    Within(r.probe.elementWidth, 0, 1, n("probe/element_width", "probe.elementWidth"), "m",
           "0 to 1 m");
    Within(r.probe.elementHeight, 0, 1, n("probe/element_height", "probe.elementHeight"), "m",
           "0 to 1 m");
}

// `w` serves the messages alone. The kind is settled first, since it decides which bounds apply to
// the azimuth and whether the distance is checked.
void CheckWave(const RecordedWave& wave, size_t w, const Names& n) {
    if (wave.wavefront != 0 && wave.wavefront != 1) {
        throw std::invalid_argument(fmt::format("{} is {}, neither 0 (plane) nor 1 (spherical)",
                                                n.Wave(w, "wavefront", "wavefront"),
                                                wave.wavefront));
    }
    Within(wave.delay, -1, 1, n.Wave(w, "delay", "delay"), "s", "-1 to 1 s");
    Within(wave.elevation, -PI / 2, PI / 2, n.Wave(w, "source/elevation", "elevation"), "rad",
           "-pi/2 to pi/2 rad");
    if (wave.wavefront == 0) {
        // A plane wave's source lies at infinity: its distance says nothing.
        Within(wave.azimuth, -PI / 2, PI / 2, n.Wave(w, "source/azimuth", "azimuth"), "rad",
               "-pi/2 to pi/2 rad for a plane wave");
        // Describe records an infinite distance for plane waves, which the distance check below
        // would refuse.
        return;
    }
    // Wider than for a plane wave, as the source may lie in any direction from the origin; the
    // atan2 in RecordWave gives -pi to pi. The distance may be negative too.
    Within(wave.azimuth, -2 * PI, 2 * PI, n.Wave(w, "source/azimuth", "azimuth"), "rad",
           "-2 pi to 2 pi rad");
    Within(wave.distance, -100, 100, n.Wave(w, "source/distance", "distance"), "m",
           "-100 to 100 m for a spherical wave");
}

}  // namespace

// The && chain forms the products after each factor has passed its own limit, so keep the single
// limits in front. A run is the samples of one wave at one element: 3 waves of 128 elements make
// 384 runs.
bool FrameFits(size_t waves, size_t elements, size_t samples) {
    return waves <= MAX_WAVES && elements <= MAX_ELEMENTS && samples <= MAX_SAMPLES &&
           waves * elements <= MAX_FRAME_RUNS && waves * elements * samples <= MAX_FRAME_VALUES;
}

// Throws std::invalid_argument at the first field out of bounds, so one call reports one problem.
// `names` changes the wording of messages and not what is accepted.
void CheckRecording(const Recording& r, FieldNames names) {
    const Names n(names);
    CheckTop(r, n);
    CheckProbe(r, n);
    // Bounds the number of waves before the loop visits them, and refuses a recording without any.
    Count(r.waves.size(), 1, MAX_WAVES, n("sequence", "the recording"), "waves");
    for (size_t w = 0; w < r.waves.size(); ++w) CheckWave(r.waves[w], w, n);
    Count(r.samples, 1, MAX_SAMPLES, n("data", "the recording"), "samples per wave and element");
    // Each count has passed its own limit by now, so a failure here comes from the products:
    // counts that are acceptable one by one can still make too large a frame.
    if (!FrameFits(r.waves.size(), r.probe.elements, r.samples)) {
        throw std::invalid_argument(
            fmt::format("{}: a frame of {} waves x {} elements x {} samples is more than {} runs "
                        "of samples or {} values",
                        n("data", "the recording"), r.waves.size(), r.probe.elements, r.samples,
                        MAX_FRAME_RUNS, MAX_FRAME_VALUES));
    }
}

}  // namespace ostrel::scan
