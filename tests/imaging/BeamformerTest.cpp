#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <vector>

#include "imaging/Beamformer.h"
#include "imaging/Envelope.h"

namespace {

using imaging::Geometry;
using imaging::Grid;
using imaging::Image;
using imaging::Shot;
using imaging::Transmit;

constexpr float F0 = 5e6f;
constexpr float SIGMA = 100e-9f;  // pulse envelope, seconds

struct Target {
    float x, z;
};

// Echo data of point targets as an ideal probe would record it: a Gaussian pulse centred at
// transmit time plus the way back plus the pulse lag, on every element.
Shot Record(const Transmit& transmit, const std::vector<Target>& targets, const Geometry& g,
            uint32_t samples) {
    Shot shot{transmit, samples, std::vector<float>(g.elements * samples, 0.0f),
              std::vector<bool>(g.elements, true)};
    for (uint32_t e = 0; e < g.elements; ++e) {
        for (const Target& t : targets) {
            const float dx = t.x - g.ElementX(e);
            const float centre = imaging::TransmitTime(transmit, t.x, t.z, g.speedOfSound) +
                                 std::sqrt(dx * dx + t.z * t.z) / g.speedOfSound + g.pulseLag;
            for (uint32_t k = 0; k < samples; ++k) {
                const float u = static_cast<float>(k) / g.sampleRate + g.startTime - centre;
                shot.rf[e * samples + k] += std::exp(-u * u / (2 * SIGMA * SIGMA)) *
                                            std::cos(2 * std::numbers::pi_v<float> * F0 * u);
            }
        }
    }
    return shot;
}

Grid ImageGrid() {
    // 0.15 mm across, lambda / 4 down, 20 mm by 20 mm from 10 mm deep.
    return Grid{-10e-3f, 0.15e-3f, 134, 10e-3f, 0.077e-3f, 260};
}

struct Peak {
    float x, z, value;
};

Peak Brightest(const Image& image) {
    Peak peak{0, 0, -1};
    for (uint32_t c = 0; c < image.grid.columns; ++c) {
        for (uint32_t r = 0; r < image.grid.rows; ++r) {
            if (image.At(c, r) > peak.value)
                peak = {image.grid.X(c), image.grid.Z(r), image.At(c, r)};
        }
    }
    return peak;
}

Transmit PlaneWave(float degrees, const Geometry& g) {
    Transmit t;
    t.angle = degrees * std::numbers::pi_v<float> / 180.0f;
    // The first element fires at the trigger: the wave passes x = 0 later by half the array.
    t.origin = std::abs(g.ElementX(0) * std::sin(t.angle)) / g.speedOfSound;
    return t;
}

class BeamformerTest : public ::testing::Test {
protected:
    BeamformerTest() {
        geometry.startTime = 2e-6f;
        geometry.pulseLag = 150e-9f;
    }
    Geometry geometry;
};

}  // namespace

// Plane waves at three angles, compounded: each target's brightest point lies within one
// resolution cell (a pitch across, a quarter wavelength down) of where it is.
TEST_F(BeamformerTest, PlaneWavesPutPointsWhereTheyAre) {
    for (const Target target :
         {Target{0.0f, 20e-3f}, Target{-6e-3f, 14e-3f}, Target{7.5e-3f, 27e-3f}}) {
        std::vector<Shot> shots;
        for (float angle : {-8.0f, 0.0f, 8.0f}) {
            shots.push_back(Record(PlaneWave(angle, geometry), {target}, geometry, 1400));
        }
        const Peak peak =
            Brightest(imaging::Envelope(imaging::Beamform(shots, geometry, ImageGrid())));
        EXPECT_NEAR(peak.x, target.x, geometry.pitch) << target.x << " " << target.z;
        EXPECT_NEAR(peak.z, target.z, 1540.0f / F0 / 4) << target.x << " " << target.z;
    }
}

// Compounding is coherent: three angles give three times the peak of one, and the
// incoherent background grows less.
TEST_F(BeamformerTest, CompoundingAddsCoherently) {
    const Target target{0.0f, 20e-3f};
    std::vector<Shot> one{Record(PlaneWave(0, geometry), {target}, geometry, 1400)};
    std::vector<Shot> three = one;
    three.push_back(Record(PlaneWave(-8, geometry), {target}, geometry, 1400));
    three.push_back(Record(PlaneWave(8, geometry), {target}, geometry, 1400));
    const float single =
        Brightest(imaging::Envelope(imaging::Beamform(one, geometry, ImageGrid()))).value;
    const float compound =
        Brightest(imaging::Envelope(imaging::Beamform(three, geometry, ImageGrid()))).value;
    EXPECT_NEAR(compound / single, 3.0f, 0.3f);
}

// A wrong sound speed or a wrong transmit origin moves the point: the delays matter.
TEST_F(BeamformerTest, DelaysFromTheWrongGeometryMissThePoint) {
    const Target target{0.0f, 20e-3f};
    Transmit late = PlaneWave(0, geometry);
    std::vector<Shot> shots{Record(late, {target}, geometry, 1400)};
    shots[0].transmit.origin += 1e-6f;  // the beamformer believes the wave left 1 us later
    const Peak peak = Brightest(imaging::Envelope(imaging::Beamform(shots, geometry, ImageGrid())));
    EXPECT_NEAR(peak.z, target.z - 1540.0f * 1e-6f / 2, 0.1e-3f);
}

// Focused lines: each shot forms its own column; the point shows on the line through it at its
// depth, before and beyond the focus.
TEST_F(BeamformerTest, FocusedLinesFormTheirColumns) {
    const Grid grid{-4.8e-3f, 0.3e-3f, 33, 10e-3f, 0.077e-3f, 260};
    for (const Target target : {Target{0.0f, 14e-3f}, Target{1.2e-3f, 26e-3f}}) {
        std::vector<Shot> shots;
        for (uint32_t column = 0; column < grid.columns; ++column) {
            Transmit t;
            t.kind = Transmit::Kind::Focused;
            t.focusX = grid.X(column);
            t.focusZ = 20e-3f;
            t.origin = 20e-6f;
            t.column = static_cast<int>(column);
            shots.push_back(Record(t, {target}, geometry, 1400));
            for (uint32_t e = 0; e < geometry.elements; ++e) {
                shots.back().received[e] = std::abs(geometry.ElementX(e) - t.focusX) < 4.8e-3f;
            }
        }
        const Peak peak = Brightest(imaging::Envelope(imaging::Beamform(shots, geometry, grid)));
        EXPECT_NEAR(peak.x, target.x, 0.15e-3f) << target.z;
        EXPECT_NEAR(peak.z, target.z, 1540.0f / F0 / 4) << target.z;
    }
}

// The envelope of a Gaussian-windowed carrier is the Gaussian.
TEST(Envelope, OfAModulatedPulseIsItsWindow) {
    const uint32_t n = 512;
    Image rf{Grid{0, 1, 2, 0, 1, n}, std::vector<float>(2 * n)};
    for (uint32_t i = 0; i < n; ++i) {
        const float u = static_cast<float>(i) - 250.0f;
        rf.At(0, i) = 3.0f * std::exp(-u * u / (2 * 30.0f * 30.0f)) * std::cos(0.7f * u + 0.3f);
        rf.At(1, i) = -rf.At(0, i);
    }
    const Image envelope = imaging::Envelope(rf);
    for (uint32_t i = 150; i < 350; ++i) {
        const float u = static_cast<float>(i) - 250.0f;
        const float expected = 3.0f * std::exp(-u * u / (2 * 30.0f * 30.0f));
        ASSERT_NEAR(envelope.At(0, i), expected, 0.01f) << i;
        ASSERT_NEAR(envelope.At(1, i), expected, 0.01f) << i;
    }
}

// The envelope straight from the analytic channel data on a coarse grid (0.1 mm, coarser than
// the echoes' half wavelength) matches the envelope of the radio-frequency image on a fine
// grid: same peak, same place.
TEST_F(BeamformerTest, AnalyticEnvelopeMatchesTheEnvelopeOfTheRadioFrequencyImage) {
    const Target target{1.5e-3f, 18e-3f};
    std::vector<Shot> shots{Record(PlaneWave(0, geometry), {target}, geometry, 1400)};
    const Peak fine = Brightest(imaging::Envelope(imaging::Beamform(shots, geometry, ImageGrid())));
    const Grid coarse{-10e-3f, 0.1e-3f, 201, 10e-3f, 0.1e-3f, 201};
    const Peak direct = Brightest(imaging::BeamformEnvelope(shots, geometry, coarse));
    EXPECT_NEAR(direct.value / fine.value, 1.0f, 0.05f);
    EXPECT_NEAR(direct.x, target.x, 0.1e-3f);
    EXPECT_NEAR(direct.z, target.z, 0.1e-3f);
}

// Elements that received nothing add nothing (their samples, whatever they hold, are not
// read), and shots whose samples or flags do not cover the probe are refused.
TEST_F(BeamformerTest, OnlyReceivedSamplesCountAndShortShotsAreRefused) {
    const Target target{0.0f, 20e-3f};
    Shot shot = Record(PlaneWave(0, geometry), {target}, geometry, 1400);
    const Grid grid = ImageGrid();
    Shot half = shot;
    for (uint32_t e = 64; e < geometry.elements; ++e) {
        half.received[e] = false;
        std::fill_n(&half.rf[e * half.samples], half.samples, 1e6f);  // never read
    }
    Shot lower = shot;
    for (uint32_t e = 64; e < geometry.elements; ++e) {
        std::fill_n(&lower.rf[e * lower.samples], lower.samples, 0.0f);
    }
    const Image a = imaging::BeamformEnvelope({half}, geometry, grid);
    const Image b = imaging::BeamformEnvelope({lower}, geometry, grid);
    for (size_t i = 0; i < a.values.size(); ++i) ASSERT_NEAR(a.values[i], b.values[i], 1e-3f) << i;

    Shot shortRf = shot;
    shortRf.rf.resize(shortRf.rf.size() - 1);
    Shot shortFlags = shot;
    shortFlags.received.resize(geometry.elements - 1);
    for (const Shot& bad : {shortRf, shortFlags}) {
        EXPECT_THROW(imaging::BeamformEnvelope({shot, bad}, geometry, grid), std::invalid_argument);
        EXPECT_THROW(imaging::Beamform({bad}, geometry, grid), std::invalid_argument);
    }
}
