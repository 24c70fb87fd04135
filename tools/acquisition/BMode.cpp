/*
 * Turns the raw receives of one frame into an image in two stages. EnvelopeOf sorts the samples by
 * shot and element, derives the probe geometry and the image grid from the sequence settings,
 * beamforms and takes the envelope; PictureOf then resamples and compresses that envelope for
 * display. Nothing is kept between calls, so the rows and the sequence passed in have to belong
 * together.
 */
#include "acquisition/BMode.h"

#include "imaging/Beamformer.h"
#include "imaging/Envelope.h"

namespace acquisition {

namespace {

constexpr float TOP = 1e-3f;      // shallowest depth imaged
constexpr float PIXEL = 0.1e-3f;  // picture pixels, metres

}  // namespace

imaging::Geometry GeometryOf(const Sequence& sequence) {
    const SequenceSettings& s = sequence.settings;
    imaging::Geometry geometry;
    geometry.elements = ELEMENTS;
    geometry.pitch = s.pitch;
    geometry.speedOfSound = s.speedOfSound;
    geometry.sampleRate = s.sampleRate;
    geometry.startTime = 0.0f;  // RX_START 0: sample 0 at the trigger
    // The burst's centre of energy, half its half periods after it starts.
    geometry.pulseLag = static_cast<float>(s.halfPeriods) / (4 * s.frequency);
    return geometry;
}

// Several firings may make up one shot, each adding the elements its receive window covers.
// Elements no firing covers stay zero and are marked as not received.
std::vector<imaging::Shot> ShotsOf(const Sequence& sequence, const int16_t* rows) {
    std::vector<imaging::Shot> shots(sequence.shots);
    for (auto& shot : shots) {
        shot.samples = sequence.samples;
        shot.rf.assign(static_cast<size_t>(ELEMENTS) * sequence.samples, 0.0f);
        shot.received.assign(ELEMENTS, false);
    }
    for (size_t f = 0; f < sequence.firings.size(); ++f) {
        const Firing& firing = sequence.firings[f];
        imaging::Shot& shot = shots[firing.shot];
        // Written again by each firing of the shot, the last one staying, so the firings of a shot
        // have to share one transmit.
        shot.transmit = firing.transmit;
        const int16_t* receive = rows + f * static_cast<size_t>(sequence.samples) * CHANNELS;
        for (uint32_t r = 0; r < CHANNELS; ++r) {
            const uint32_t element = firing.rxOrigin + r;
            shot.received[element] = true;
            float* rf = &shot.rf[static_cast<size_t>(element) * sequence.samples];
            // Turns sample-by-channel order into one continuous trace per element: with 32
            // channels, sample 2 of channel 3 is read from index 67.
            for (uint32_t i = 0; i < sequence.samples; ++i) rf[i] = receive[i * CHANNELS + r];
        }
    }
    return shots;
}

imaging::Grid GridOf(const Sequence& sequence) {
    const SequenceSettings& s = sequence.settings;
    imaging::Grid grid;
    const float width = ELEMENTS * s.pitch;
    if (s.kind == SequenceSettings::Kind::FocusedLines) {
        // One column in the middle of each line's strip: 4 lines over 40 mm give columns at -15,
        // -5, 5 and 15 mm.
        grid.dx = width / static_cast<float>(s.lines);
        grid.x0 = -width / 2 + grid.dx / 2;
        grid.columns = s.lines;
    } else {
        grid.dx = s.pitch / 2;
        grid.x0 = sequence.ElementX(0);
        // Half-pitch steps from the first element's centre to the last one's; 4 elements would
        // give 7 columns.
        grid.columns = 2 * (ELEMENTS - 1) + 1;
    }
    grid.z0 = TOP;
    // Echoes oscillate with half a wavelength of depth: four points to each period.
    grid.dz = s.speedOfSound / s.frequency / 8;
    // At 1540 m/s and 5 MHz dz is 38.5 um, so a depth of 30 mm gives 753 whole steps and 754 rows.
    // The depth must not be less than TOP, as the count is unsigned.
    grid.rows = static_cast<uint32_t>((s.depth - TOP) / grid.dz) + 1;
    return grid;
}

imaging::Image EnvelopeOf(const Sequence& sequence, const int16_t* rows) {
    const imaging::Image rf =
        imaging::Beamform(ShotsOf(sequence, rows), GeometryOf(sequence), GridOf(sequence));
    return imaging::Envelope(rf);
}

imaging::Picture PictureOf(const imaging::Image& envelope, float dynamicRange) {
    // Resampling works on the envelope, which no longer oscillates with depth as the beamformed
    // data does, and comes before the compression to decibels.
    return imaging::LogCompress(imaging::Resample(envelope, PIXEL), dynamicRange);
}

}  // namespace acquisition
