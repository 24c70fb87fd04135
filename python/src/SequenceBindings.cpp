// Sequences of the scan library: planned from their settings, programmed through a module, and
// read back as the board applies them. SI units throughout: metres, radians, seconds, hertz.
#include <pybind11/stl.h>

#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>

#include "Gil.h"
#include "ModuleHandle.h"
#include "Scan.h"
#include "ostrel/scan/Recording.h"
#include "ostrel/scan/Sequence.h"

namespace py = pybind11;
using namespace ostrel::scan;

namespace ostrelpy {

namespace {

// The one place where the names are spelled: KindOf compares against these strings. Without a
// default case, compilers can warn when a new kind is not handled; the final return serves values
// outside the enumeration.
const char* KindName(WaveKind kind) {
    switch (kind) {
        case WaveKind::Plane:
            return "plane";
        case WaveKind::Focused:
            return "focused";
        case WaveKind::Diverging:
            return "diverging";
    }
    return "?";
}

// Looks the name up by comparing it with KindName of each kind, so both directions share one
// spelling. The match is exact, so 'Plane' is refused with ValueError. A new kind must be added to
// this list as well as to KindName.
WaveKind KindOf(const std::string& name) {
    for (WaveKind kind : {WaveKind::Plane, WaveKind::Focused, WaveKind::Diverging})
        if (name == KindName(kind)) return kind;
    throw py::value_error("a kind of wave is 'plane', 'focused' or 'diverging', not '" + name +
                          "'");
}

// The settings of the scan library, which counts steering angles spread evenly over
// +-maxAngle degrees.
Sequence Plan(const std::string& kind, uint32_t angles, float maxAngle, uint32_t lines, float focus,
              float fNumber, float sourceDistance, float depth, float frequency,
              uint32_t halfPeriods, float speedOfSound, float sampleRate, float pitch,
              std::vector<float> tgc) {
    // Fields not assigned below, in the settings and in their probe, keep the defaults of
    // SequenceSettings.
    SequenceSettings s;
    s.kind = KindOf(kind);
    s.angles = angles;
    // Python passes radians and the library takes degrees: 0.5 rad becomes about 28.65 degrees.
    s.maxAngle = maxAngle * 180.0f / std::numbers::pi_v<float>;
    s.lines = lines;
    s.focus = focus;
    s.fNumber = fNumber;
    s.sourceDistance = sourceDistance;
    s.depth = depth;
    s.frequency = frequency;
    s.halfPeriods = halfPeriods;
    s.speedOfSound = speedOfSound;
    s.sampleRate = sampleRate;
    s.probe.pitch = pitch;
    // The element fills nine tenths of the pitch and the kerf takes the rest: a pitch of 0.3 mm
    // gives elements 0.27 mm wide with 0.03 mm between them.
    s.probe.elementWidth = pitch * 0.9f;
    s.tgc = std::move(tgc);
    return PlanSequence(s);
}

// One receive of each firing, (firings, samples, 32) int16 in C order, as sessions deliver them.
const int16_t* FrameRows(const Sequence& sequence, const py::array& frame) {
    // Returns a pointer into the array itself, without a copy, so it is valid only while `frame`
    // is alive. This is why another type or layout is refused here, where WavesOf converts it: a
    // converted copy would be gone on return.
    const auto firings = static_cast<py::ssize_t>(sequence.firings.size());
    const auto samples = static_cast<py::ssize_t>(sequence.samples);
    // The sizes must match exactly. For 4 firings of 2048 samples on 32 channels that is 262144
    // values, or 524288 bytes.
    const bool shaped = frame.ndim() == 3 && frame.shape(0) == firings &&
                        frame.shape(1) == samples && frame.shape(2) == CHANNELS;
    // Shape alone is not enough: a view with strides can have the right shape while its values do
    // not lie one after another, and the caller reads them as one block.
    if (!shaped || !py::isinstance<py::array_t<int16_t>>(frame) ||
        !(frame.flags() & py::array::c_style)) {
        throw py::value_error("a frame of this sequence is a C-contiguous int16 array of shape (" +
                              std::to_string(firings) + ", " + std::to_string(samples) + ", " +
                              std::to_string(CHANNELS) + ")");
    }
    return static_cast<const int16_t*>(frame.data());
}

// Turns a frame ordered by firing into one ordered by wave and element. The check needs the
// interpreter lock and runs first; the assembly then works on the raw pointer without it, while
// the caller's reference keeps the array alive.
py::array_t<float> Assemble(const Sequence& sequence, const py::array& frame) {
    const int16_t* rows = FrameRows(sequence, frame);
    std::vector<float> waves;
    {
        // The samples are read in place, so values another thread writes into the array during
        // this step can show up in the result.
        GilReleased release;
        waves = AssembleWaves(sequence, rows);
    }
    // The first axis counts waves, not firings. Each firing receives on 32 elements, so a wave
    // received on all 128 takes four firings.
    return ToArray(std::move(waves), {static_cast<py::ssize_t>(sequence.waves.size()),
                                      static_cast<py::ssize_t>(sequence.settings.probe.elements),
                                      static_cast<py::ssize_t>(sequence.samples)});
}

// The same class serves the `probe` attribute of both Sequence and Recording.
void BindProbe(py::module_& scan) {
    py::class_<Probe>(scan, "Probe", "The linear array: 128 elements along x, centred on 0.")
        .def_readonly("elements", &Probe::elements)
        .def_readonly("pitch", &Probe::pitch, "Metres between element centres.")
        .def_readonly("element_width", &Probe::elementWidth, "Metres: the pitch less the kerf.")
        .def_readonly("element_height", &Probe::elementHeight, "Metres, in elevation.")
        .def_property_readonly(
            "element_x",
            [](const Probe& p) {
                // The positions are computed from ElementX on each read, so the array is a new one
                // that Python may change freely.
                std::vector<float> x;
                for (uint32_t e = 0; e < p.elements; ++e) x.push_back(p.ElementX(e));
                return ToArray(x);
            },
            "Lateral position of each element's centre, metres.")
        .def("__repr__", [](const Probe& p) {
            // Formatted by Python's str.format. The g format rounds to six significant digits,
            // which hides the digits a float32 gains when widened: a pitch of 0.0003 prints as
            // 0.0003.
            return py::str("Probe(elements={}, pitch={:g})").format(p.elements, p.pitch);
        });
}

void BindWaves(py::module_& scan) {
    py::class_<Wave>(scan, "Wave", R"(One transmitted wave.

`time` is when its wavefront passes the origin, seconds after the trigger: from the requested
delays until the sequence is programmed, from the delays the TX chips apply after.)")
        .def_property_readonly("kind", [](const Wave& w) { return KindName(w.kind); })
        .def_readonly("angle", &Wave::angle, "Plane and diverging waves: steering, radians.")
        .def_property_readonly(
            "source", [](const Wave& w) { return py::make_tuple(w.sourceX, w.sourceZ); },
            "(x, z) metres: the focus of a focused wave, the virtual source of a diverging one.")
        .def_readonly("time", &Wave::time)
        .def_readonly("tx_origin", &Wave::txOrigin, "First transmitting element.")
        .def_readonly("tx_size", &Wave::txSize, "Transmitting elements.")
        .def("__repr__", [](const Wave& w) {
            // `!r` puts the kind in quotes. A focused wave may read Wave('focused', angle=0.0000,
            // source=(0, 0.03), time=1e-05).
            return py::str("Wave({!r}, angle={:.4f}, source=({:.4g}, {:.4g}), time={:.4g})")
                .format(KindName(w.kind), w.angle, w.sourceX, w.sourceZ, w.time);
        });
    // `wave` is an index into the sequence's `waves`, and several firings can share one. Both
    // delay arrays are copies, so editing them in Python does not change what program() writes.
    py::class_<Firing>(scan, "Firing", "One firing: a wave transmitted, 32 elements receiving.")
        .def_readonly("wave", &Firing::wave, "Index of the wave it transmits.")
        .def_readonly("rx_origin", &Firing::rxOrigin, "The 32 elements from here receive.")
        .def_property_readonly(
            "delays", [](const Firing& f) { return ToArray(f.delays); },
            "Requested transmit delay per element, seconds after the trigger.")
        .def_property_readonly(
            "applied_delays", [](const Firing& f) { return ToArray(f.appliedDelays); },
            "The delays the TX chips hold (empty until programmed).")
        .def("element_of_channel", &Firing::ElementOfChannel, py::arg("channel"),
             "The element whose echoes receive channel `channel` carries.");
}

void BindSequence(py::module_& scan) {
    // Construction goes through Plan, so its argument order and the names listed here must stay in
    // step: most are floats, and a swapped pair would still compile. Values read from the settings
    // are those requested; the applied ones are filled in by program().
    py::class_<Sequence>(scan, "Sequence", R"(The firings that make one frame, and what each
programs into the board. Planned at construction; program() writes it through a module and
reads back what the board applies (delays and frequency on the TX clock).)")
        .def(py::init(&Plan), py::arg("kind"), py::arg("angles"), py::arg("max_angle"),
             py::arg("lines"), py::arg("focus"), py::arg("f_number"), py::arg("source_distance"),
             py::arg("depth"), py::arg("frequency"), py::arg("half_periods"),
             py::arg("speed_of_sound"), py::arg("sample_rate"), py::arg("pitch"),
             py::arg("tgc") = std::vector<float>{})
        .def_property_readonly("kind", [](const Sequence& s) { return KindName(s.settings.kind); })
        .def_readonly("waves", &Sequence::waves)
        .def_readonly("firings", &Sequence::firings)
        .def_readonly("samples", &Sequence::samples, "Samples per receive (a multiple of 64).")
        .def_readonly("rx_start", &Sequence::rxStart, "Samples from the trigger to sample 0.")
        .def_property_readonly("probe", [](const Sequence& s) { return s.settings.probe; })
        .def_property_readonly("depth", [](const Sequence& s) { return s.settings.depth; })
        .def_property_readonly(
            "frequency", [](const Sequence& s) { return s.settings.frequency; },
            "Requested transmit frequency, Hz.")
        .def_property_readonly("half_periods",
                               [](const Sequence& s) { return s.settings.halfPeriods; })
        .def_property_readonly("speed_of_sound",
                               [](const Sequence& s) { return s.settings.speedOfSound; })
        .def_property_readonly("sample_rate",
                               [](const Sequence& s) { return s.settings.sampleRate; })
        .def_property_readonly(
            "tgc", [](const Sequence& s) { return ToArray(s.settings.tgc); },
            "The TGC curve given: one value per microsecond from the trigger, 0 (40 dB of "
            "attenuation) to 1 (none); empty: the library's ramp against attenuation.")
        .def_readonly("applied_frequency", &Sequence::appliedFrequency,
                      "The pulser's frequency as the board applies it (0 until programmed).")
        .def_readonly("applied_half_periods", &Sequence::appliedHalfPeriods)
        .def_property_readonly("programmed", &Sequence::Programmed)
        .def_property_readonly("pulse_lag", &Sequence::PulseLag,
                               "Seconds from the start of an echo to its burst's centre.")
        .def_property_readonly(
            "frame_shape",
            [](const Sequence& s) { return py::make_tuple(s.firings.size(), s.samples, CHANNELS); })
        .def_property_readonly("frame_bytes", &Sequence::FrameBytes)
        .def_property_readonly(
            "shortest_trigger_period",
            [](const Sequence& s) { return ShortestTriggerPeriod(s) * 1e-6; },
            "Seconds: the shortest time between firings that holds each firing's receive.")
        .def(
            "program",
            [](Sequence& s, ModuleHandle& module) {
                // The whole programming is one driver call, so no other serialised call on this
                // module can fall between its steps. It changes the sequence itself, which is why
                // `s` is not const here.
                module.Call([&](IOstrel& m) { ProgramSequence(m, s); });
            },
            py::arg("module"), R"(Programs every firing through `module` (delays, pulse,
apertures, the identity receive map 0, the TGC curve) and records the delays
and frequency the board applies.)")
        .def(
            "describe",
            [](const Sequence& s, double triggerPeriod) {
                // Converts seconds to whole microseconds, the reverse of shortest_trigger_period.
                // Rounding keeps a product just below a whole number from losing one: 100e-6 gives
                // 100 and 249.6e-6 gives 250. A period under half a microsecond becomes 0.
                return Describe(s, static_cast<uint32_t>(std::lround(triggerPeriod * 1e6)));
            },
            py::arg("trigger_period") = 100e-6,
            "The recording (ultrasound file format) of the programmed sequence, `trigger_period` "
            "seconds between firings.")
        .def("assemble", &Assemble, py::arg("frame"),
             "A frame (firings, samples, 32) as the recording's float32 waves x elements x "
             "samples (elements that received nothing hold zeros).");
}

}  // namespace

// Probe, Wave and Firing come before Sequence, whose attributes return them, so each class is
// known to pybind11 by the time a sequence can be created.
void BindSequences(py::module_& scan) {
    BindProbe(scan);
    BindWaves(scan);
    BindSequence(scan);
}

}  // namespace ostrelpy
