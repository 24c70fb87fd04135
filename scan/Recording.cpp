// A programmed sequence described as the ultrasound file format's channel data.
#include "ostrel/scan/Recording.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace ostrel::scan {

namespace {

// The transducer's -6 dB bandwidth over its centre frequency.
constexpr float FRACTIONAL_BANDWIDTH = 0.7f;

RecordedWave RecordWave(const Wave& wave, const Probe& probe) {
    RecordedWave recorded;
    if (wave.kind == WaveKind::Plane) {
        recorded.wavefront = 0;
        recorded.distance = std::numeric_limits<float>::infinity();
        recorded.azimuth = wave.angle;
    } else {
        recorded.wavefront = 1;
        recorded.distance = std::hypot(wave.sourceX, wave.sourceZ);
        recorded.azimuth = std::atan2(wave.sourceX, wave.sourceZ);
    }
    // Sample k was taken at trigger + rxStart + k / fs; the wavefront passed the origin at
    // trigger + wave.time: after that instant by the initial time, k / fs and -wave.time.
    recorded.delay = -wave.time;
    recorded.apodization.assign(probe.elements, 0.0f);
    for (uint32_t e = wave.txOrigin; e < wave.txOrigin + wave.txSize; ++e)
        recorded.apodization[e] = 1.0f;
    return recorded;
}

}  // namespace

Recording Describe(const Sequence& sequence, uint32_t triggerPeriod) {
    if (!sequence.Programmed()) throw std::invalid_argument("the sequence is not programmed");
    const SequenceSettings& s = sequence.settings;
    Recording r;
    r.samplingFrequency = s.sampleRate;
    // Sample 0 at the receive start; an echo's time is that of its burst's centre of energy.
    r.initialTime = static_cast<float>(sequence.rxStart) / s.sampleRate - sequence.PulseLag();
    r.soundSpeed = s.speedOfSound;
    r.prf = triggerPeriod > 0 ? 1e6f / static_cast<float>(triggerPeriod) : 0.0f;
    r.activeElements = CHANNELS;
    r.probe = s.probe;
    for (uint32_t e = 0; e < s.probe.elements; ++e) r.elementX.push_back(s.probe.ElementX(e));
    r.centreFrequency = sequence.appliedFrequency;
    r.fractionalBandwidth = FRACTIONAL_BANDWIDTH;
    // The pulser's square wave: half periods of alternating sign.
    const float halfPeriod = 0.5f / sequence.appliedFrequency;
    const auto length = static_cast<uint32_t>(
        std::ceil(static_cast<float>(sequence.appliedHalfPeriods) * halfPeriod * s.sampleRate));
    for (uint32_t k = 0; k < length; ++k) {
        const auto half = static_cast<uint32_t>(static_cast<float>(k) / s.sampleRate / halfPeriod);
        r.waveform.push_back(half % 2 == 0 ? 1.0f : -1.0f);
    }
    for (const Wave& wave : sequence.waves) r.waves.push_back(RecordWave(wave, s.probe));
    r.samples = sequence.samples;
    return r;
}

std::vector<float> AssembleWaves(const Sequence& sequence, const int16_t* rows) {
    const uint32_t elements = sequence.settings.probe.elements;
    const size_t samples = sequence.samples;
    std::vector<float> out(sequence.waves.size() * elements * samples, 0.0f);
    for (size_t f = 0; f < sequence.firings.size(); ++f) {
        const Firing& firing = sequence.firings[f];
        const int16_t* receive = rows + f * samples * CHANNELS;
        for (uint32_t r = 0; r < CHANNELS; ++r) {
            const uint32_t element = firing.ElementOfChannel(r);
            float* to = &out[(size_t{firing.wave} * elements + element) * samples];
            for (size_t i = 0; i < samples; ++i) to[i] = receive[i * CHANNELS + r];
        }
    }
    return out;
}

}  // namespace ostrel::scan
