// A recorded frame beamformed into a B-mode picture.
#include "ostrel/scan/BMode.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "RecordingCheck.h"
#include "imaging/Beamformer.h"
#include "imaging/Display.h"
#include "imaging/Figure.h"

namespace ostrel::scan {

namespace {

constexpr float PI = 3.14159265358979f;

// Points a step apart over a length, both ends included (a length a whole number of steps long
// keeps its last point through the rounding of the division).
uint32_t Points(float length, float step) {
    return static_cast<uint32_t>(length / step + 1e-3f) + 1;
}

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

// A picture's budget: no more pixels each way than its figure can draw, and in all what a frame's
// envelope, picture and figure hold in a few hundred MB.
constexpr double MAX_SIDE = 16000, MAX_PIXELS = 1 << 24;

// Refuses a picture `width` x `depth` metres over the budget, and focused lines whose columns of
// that depth would be, before anything is sized from them.
void CheckPicture(float width, float depth, float pixel, size_t lines) {
    const double columns = std::floor(width / pixel + 1e-3) + 1;
    const double rows = std::floor(depth / pixel + 1e-3) + 1;
    if (columns <= MAX_SIDE && rows <= MAX_SIDE && columns * rows <= MAX_PIXELS &&
        static_cast<double>(lines) * rows <= MAX_PIXELS) {
        return;
    }
    throw std::invalid_argument(fmt::format(
        "a picture {:.6g} mm wide and {:.6g} mm deep in pixels of {:g} mm is {:.0f} x {:.0f} "
        "pixels{}, more than {:.0f} each way or {:.0f} in all",
        width * 1e3, depth * 1e3, pixel * 1e3, columns, rows,
        lines > 0 ? fmt::format(" formed from {} lines", lines) : "", MAX_SIDE, MAX_PIXELS));
}

// Focused lines form one column each, at their foci (one column when they share it); other waves
// the array's width, whatever the order of its elements. Rows and the columns of other waves lie
// on the picture's pixels: the envelope of the analytic sum needs no finer axial sampling.
imaging::Grid GridOf(const Recording& r, std::vector<imaging::Shot>& shots,
                     const BModeSettings& settings) {
    imaging::Grid grid;
    const float depth = settings.depth > 0 ? settings.depth : ReachedDepth(r);
    if (!(depth > settings.top)) throw std::invalid_argument("the samples reach no depth");
    const bool lines = std::all_of(r.waves.begin(), r.waves.end(), Focused);
    float low = INFINITY, high = -INFINITY;
    if (lines) {
        for (const auto& shot : shots) {
            low = std::min(low, shot.transmit.focusX);
            high = std::max(high, shot.transmit.focusX);
        }
    } else {
        const auto [left, right] = std::minmax_element(r.elementX.begin(), r.elementX.end());
        low = *left;
        high = *right;
    }
    CheckPicture(high - low, depth - settings.top, settings.pixel, lines ? shots.size() : 0);
    if (lines) {
        grid.columns = high > low ? static_cast<uint32_t>(shots.size()) : 1;
        grid.x0 = low;
        grid.dx = grid.columns > 1 ? (high - low) / static_cast<float>(grid.columns - 1)
                                   : std::abs(r.probe.pitch);
        for (auto& shot : shots) {
            shot.transmit.column =
                grid.columns > 1
                    ? static_cast<int>(std::lround((shot.transmit.focusX - low) / grid.dx))
                    : 0;
        }
    } else {
        grid.dx = settings.pixel;
        grid.x0 = low;
        grid.columns = Points(high - low, settings.pixel);
    }
    grid.dz = settings.pixel;
    grid.z0 = settings.top;
    grid.rows = Points(depth - settings.top, settings.pixel);
    return grid;
}

imaging::Geometry GeometryOf(const Recording& r) {
    imaging::Geometry geometry;
    geometry.elements = r.probe.elements;
    geometry.pitch = r.probe.pitch;
    geometry.x = r.elementX;  // the recording's own positions, in its order
    geometry.speedOfSound = r.soundSpeed;
    geometry.sampleRate = r.samplingFrequency;
    geometry.startTime = r.initialTime;
    geometry.pulseLag = 0.0f;  // the time axis is the echoes' centres already
    return geometry;
}

// A setting within [low, high] (so never NaN).
void Within(float value, float low, float high, const char* what, const char* range) {
    if (value >= low && value <= high) return;
    throw std::invalid_argument(fmt::format("{} is {:g}, not within {}", what, value, range));
}

void CheckSettings(const BModeSettings& s) {
    Within(s.pixel, 1e-6f, 0.1f, "the pixel size", "1e-06 to 0.1 m");
    Within(s.top, -1, 1, "the top of the picture", "-1 to 1 m");
    Within(s.depth, 0, 10, "the depth of the picture", "0 to 10 m");
    Within(s.dynamicRange, 1e-3f, 1000, "the dynamic range", "0.001 to 1000 dB");
    Within(s.fNumber, 0, 1000, "the f-number", "0 to 1000");
}

// The picture's pixels as the beamformer's image (columns of rows).
imaging::Image EnvelopeOf(const BModeImage& image) {
    imaging::Image envelope;
    envelope.grid = {image.x0, image.pixel, image.width, image.z0, image.pixel, image.height};
    envelope.values.resize(image.envelope.size());
    for (uint32_t row = 0; row < image.height; ++row)
        for (uint32_t column = 0; column < image.width; ++column)
            envelope.At(column, row) = image.envelope[size_t{row} * image.width + column];
    return envelope;
}

// Degrees of a steering angle, to a tenth.
std::string Degrees(float radians) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", std::round(radians * 1800 / PI) / 10 + 0.0);
    return text;
}

// Millimetres of a position, to a tenth.
std::string Millimetres(float metres) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", std::round(metres * 1e4f) / 10 + 0.0);
    return text;
}

// "N angles A to B deg" or "1 angle A deg" of the waves' steering angles.
std::string Angles(const std::vector<float>& angles) {
    const auto [low, high] = std::minmax_element(angles.begin(), angles.end());
    if (angles.size() == 1) return "1 angle " + Degrees(*low) + " deg";
    return std::to_string(angles.size()) + " angles " + Degrees(*low) + " to " + Degrees(*high) +
           " deg";
}

}  // namespace

BModeImage FormBMode(const Recording& r, const std::vector<float>& frame,
                     const BModeSettings& settings) {
    CheckRecording(r, FieldNames::Members);
    if (frame.size() != r.FrameValues()) {
        throw std::invalid_argument("the frame does not match the recording");
    }
    CheckSettings(settings);
    std::vector<imaging::Shot> shots = ShotsOf(r, frame);
    const imaging::Grid grid = GridOf(r, shots, settings);
    imaging::BeamformSettings beamform;
    beamform.fNumber = settings.fNumber;
    imaging::Image envelope = imaging::BeamformEnvelope(shots, GeometryOf(r), grid, beamform);
    // Focused lines lie a line apart: the picture interpolates between them.
    if (grid.dx != settings.pixel) envelope = imaging::Resample(envelope, settings.pixel);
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

std::string BModeTitle(const Recording& r, uint64_t frame) {
    std::string title;
    std::vector<float> angles;
    const bool lines = std::all_of(r.waves.begin(), r.waves.end(), Focused);
    if (lines) {
        float low = INFINITY, high = -INFINITY, focus = 0;
        for (const RecordedWave& wave : r.waves) {
            const Source source = SourceOf(wave);
            low = std::min(low, source.x);
            high = std::max(high, source.x);
            focus = std::max(focus, source.z);
        }
        title = "Focused lines, " + std::to_string(r.waves.size()) + " lines " + Millimetres(low) +
                " to " + Millimetres(high) + " mm, focus " + Millimetres(focus) + " mm";
    } else {
        const bool plane = std::all_of(r.waves.begin(), r.waves.end(),
                                       [](const RecordedWave& w) { return w.wavefront == 0; });
        for (const RecordedWave& wave : r.waves) {
            // A diverging wave travels away from its virtual source, through the origin.
            const Source source = SourceOf(wave);
            angles.push_back(wave.wavefront == 0 ? wave.azimuth : std::atan2(-source.x, -source.z));
        }
        title = (plane ? "Plane waves, " : "Diverging waves, ") + Angles(angles);
    }
    return title + ", frame " + std::to_string(frame);
}

BModeFigure WriteBModePng(const std::string& path, const BModeImage& image,
                          const std::string& title) {
    if (image.envelope.size() != size_t{image.width} * image.height) {
        throw std::invalid_argument("the picture holds no envelope of its pixels");
    }
    imaging::FigureSettings settings;
    settings.title = title;
    settings.dynamicRange = image.dynamicRange;
    settings.pixel = image.pixel;
    const imaging::FigureLayout layout = imaging::WriteFigure(path, EnvelopeOf(image), settings);
    return {layout.width, layout.height};
}

}  // namespace ostrel::scan
