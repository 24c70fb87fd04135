// A recorded frame beamformed into a B-mode picture.
#include "ostrel/scan/BMode.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <thread>

#include "imaging/Beamformer.h"
#include "imaging/Display.h"
#include "imaging/Envelope.h"

namespace ostrel::scan {

namespace {

struct Source {
    float x, z;
};

Source SourceOf(const RecordedWave& wave) {
    return {wave.distance * std::sin(wave.azimuth) * std::cos(wave.elevation),
            wave.distance * std::cos(wave.azimuth) * std::cos(wave.elevation)};
}

bool Focused(const RecordedWave& wave) {
    return wave.wavefront == 1 && SourceOf(wave).z > 0;
}

// The beamformer's transmit for a wave on the recording's time axis, where a point's sample lies
// at its transmit and receive distances over c: a plane wave passes the origin at -delay, a
// focused wave reaches its focus |focus| / c later, a diverging wave left its virtual source
// |source| / c earlier.
imaging::Transmit TransmitOf(const RecordedWave& wave, float c) {
    imaging::Transmit transmit;
    if (wave.wavefront == 0) {
        transmit.angle = wave.azimuth;
        transmit.origin = -wave.delay;
        return transmit;
    }
    const Source source = SourceOf(wave);
    const float distance = std::hypot(source.x, source.z) / c;
    transmit.kind = imaging::Transmit::Kind::Focused;
    transmit.focusX = source.x;
    transmit.focusZ = source.z;
    transmit.origin = (source.z > 0 ? distance : -distance) - wave.delay;
    return transmit;
}

std::vector<imaging::Shot> ShotsOf(const Recording& r, const std::vector<float>& frame) {
    std::vector<imaging::Shot> shots(r.waves.size());
    const size_t samples = r.samples;
    for (size_t w = 0; w < shots.size(); ++w) {
        imaging::Shot& shot = shots[w];
        shot.transmit = TransmitOf(r.waves[w], r.soundSpeed);
        shot.samples = r.samples;
        const auto first = frame.begin() + static_cast<long>(w * r.probe.elements * samples);
        shot.rf.assign(first, first + static_cast<long>(r.probe.elements * samples));
        shot.received.assign(r.probe.elements, false);
        for (uint32_t e = 0; e < r.probe.elements; ++e) {
            const float* rf = &shot.rf[e * samples];
            shot.received[e] = std::any_of(rf, rf + samples, [](float v) { return v != 0; });
        }
    }
    return shots;
}

// As deep as every wave's last sample reaches straight down and back.
float ReachedDepth(const Recording& r) {
    float depth = INFINITY;
    for (const RecordedWave& wave : r.waves) {
        const float end =
            r.initialTime + static_cast<float>(r.samples - 1) / r.samplingFrequency + wave.delay;
        depth = std::min(depth, end * r.soundSpeed / 2);
    }
    return depth;
}

// Focused lines form one column each, at their foci; other waves the array's width.
imaging::Grid GridOf(const Recording& r, std::vector<imaging::Shot>& shots,
                     const BModeSettings& settings) {
    imaging::Grid grid;
    const bool lines = std::all_of(r.waves.begin(), r.waves.end(), Focused);
    if (lines) {
        float low = INFINITY, high = -INFINITY;
        for (const auto& shot : shots) {
            low = std::min(low, shot.transmit.focusX);
            high = std::max(high, shot.transmit.focusX);
        }
        grid.columns = static_cast<uint32_t>(shots.size());
        grid.x0 = low;
        grid.dx =
            grid.columns > 1 ? (high - low) / static_cast<float>(grid.columns - 1) : r.probe.pitch;
        for (auto& shot : shots) {
            shot.transmit.column =
                static_cast<int>(std::lround((shot.transmit.focusX - low) / grid.dx));
        }
    } else {
        grid.dx = r.probe.pitch / 2;
        grid.x0 = r.elementX.front();
        grid.columns = 2 * (r.probe.elements - 1) + 1;
    }
    const float frequency = r.centreFrequency > 0 ? r.centreFrequency : r.samplingFrequency / 6;
    // Echoes oscillate with half a wavelength of depth: four points to each period.
    grid.dz = r.soundSpeed / frequency / 8;
    grid.z0 = settings.top;
    const float depth = settings.depth > 0 ? settings.depth : ReachedDepth(r);
    if (!(depth > settings.top)) throw std::invalid_argument("the samples reach no depth");
    grid.rows = static_cast<uint32_t>((depth - settings.top) / grid.dz) + 1;
    return grid;
}

}  // namespace

BModeImage FormBMode(const Recording& r, const std::vector<float>& frame,
                     const BModeSettings& settings) {
    if (frame.size() != r.FrameValues() || r.waves.empty()) {
        throw std::invalid_argument("the frame does not match the recording");
    }
    std::vector<imaging::Shot> shots = ShotsOf(r, frame);
    imaging::Geometry geometry;
    geometry.elements = r.probe.elements;
    geometry.pitch = r.probe.pitch;
    geometry.speedOfSound = r.soundSpeed;
    geometry.sampleRate = r.samplingFrequency;
    geometry.startTime = r.initialTime;
    geometry.pulseLag = 0.0f;  // the time axis is the echoes' centres already
    const imaging::Grid grid = GridOf(r, shots, settings);
    imaging::BeamformSettings beamform;
    beamform.fNumber = settings.fNumber;
    beamform.threads = std::max(1u, std::thread::hardware_concurrency());
    const imaging::Image envelope = imaging::Resample(
        imaging::Envelope(imaging::Beamform(shots, geometry, grid, beamform)), settings.pixel);
    const imaging::Picture picture = imaging::LogCompress(envelope, settings.dynamicRange);
    BModeImage image;
    image.width = picture.width;
    image.height = picture.height;
    image.x0 = envelope.grid.x0;
    image.z0 = envelope.grid.z0;
    image.pixel = settings.pixel;
    image.dynamicRange = settings.dynamicRange;
    image.grey = picture.grey;
    image.envelope.resize(size_t{image.width} * image.height);
    for (uint32_t row = 0; row < image.height; ++row)
        for (uint32_t column = 0; column < image.width; ++column)
            image.envelope[size_t{row} * image.width + column] = envelope.At(column, row);
    return image;
}

void WriteBModePng(const std::string& path, const BModeImage& image) {
    imaging::WritePng(path, imaging::Picture{image.width, image.height, image.grey});
}

}  // namespace ostrel::scan
