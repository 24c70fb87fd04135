#pragma once

// A recording as the ultrasound file format describes channel data: the sampling, the probe, the
// pulse, the sequence of waves with their delays, and per frame the samples of every wave on
// every element (elements that did not receive a wave hold zeros).
//
// Time: zero of wave w is the instant its wavefront passes the origin (0, 0, 0); sample k of
// wave w was taken at initialTime + k / samplingFrequency + delay_w after it. So a beamformer
// takes, for point P and element n, the sample at (transmit distance + receive distance) / c.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ostrel/scan/Export.h"
#include "ostrel/scan/Sequence.h"

namespace ostrel::scan {

struct RecordedWave {
    int wavefront = 0;  // 0 plane, 1 spherical (focused or diverging)
    // The source: a plane wave's distance is infinity and its azimuth the steering angle; a
    // spherical wave's source is its focus or virtual source (x = d sin(az), z = d cos(az)).
    float distance = 0, azimuth = 0, elevation = 0;
    float delay = 0;                 // seconds, see Time above
    std::vector<float> apodization;  // per element, transmit weights
};

struct Recording {
    float samplingFrequency = 0;
    float initialTime = 0;
    float soundSpeed = 0;
    float modulationFrequency = 0;
    float prf = 0;  // pulse repetition frequency, Hz (0: unknown)
    uint32_t activeElements = 0;
    Probe probe;
    std::vector<float> elementX;  // metres, per element
    float centreFrequency = 0;    // the pulse's
    float fractionalBandwidth = 0;
    std::vector<float> waveform;  // the transmit burst at the sampling frequency (+-1)
    std::vector<RecordedWave> waves;
    uint32_t samples = 0;  // per wave and element
    // The simulated medium, when there is one: x, y, z (m), reflectivity.
    std::vector<std::array<float, 4>> phantom;
    float phantomSoundSpeed = 0;

    size_t FrameValues() const { return waves.size() * probe.elements * size_t{samples}; }
};

// The recording of a programmed sequence: its waves with the delays applied, its receive start,
// the pulse centre, `triggerPeriod` microseconds between firings. std::invalid_argument for a
// sequence that was not programmed.
OSTREL_SCAN_EXPORT Recording Describe(const Sequence& sequence, uint32_t triggerPeriod);

// One frame's receives (`rows`, as Session delivers them) as waves x elements x samples.
OSTREL_SCAN_EXPORT std::vector<float> AssembleWaves(const Sequence& sequence, const int16_t* rows);

}  // namespace ostrel::scan
