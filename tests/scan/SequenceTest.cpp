// Planning sequences: waves, firings, delays, apertures, the receive length, and the waves' times
// fitted to their delays.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "ostrel/scan/Sequence.h"

using namespace ostrel::scan;

namespace {

constexpr float C = 1540.0f;

float Degrees(float d) {
    return d * static_cast<float>(M_PI) / 180.0f;
}

}  // namespace

// Each plane wave takes four receives of 32 elements; its delays grow along the array with the
// steering, the first element to fire at 0; receives hold the deepest echo in whole pages.
TEST(Sequence, PlaneWavesCoverTheArrayInFourReceives) {
    SequenceSettings settings;
    settings.angles = 3;
    settings.maxAngle = 10;
    const Sequence sequence = PlanSequence(settings);
    ASSERT_EQ(sequence.firings.size(), 12u);
    ASSERT_EQ(sequence.waves.size(), 3u);
    for (size_t f = 0; f < 12; ++f) {
        const Firing& firing = sequence.firings[f];
        EXPECT_EQ(firing.wave, f / 4);
        EXPECT_EQ(firing.rxOrigin, 32 * (f % 4));
        EXPECT_EQ(*std::min_element(firing.delays.begin(), firing.delays.end()), 0.0f);
    }
    const Firing& steered = sequence.firings[8];  // +10 degrees: the left end fires first
    EXPECT_EQ(steered.delays[0], 0.0f);
    EXPECT_NEAR(steered.delays[127], 127 * 0.3e-3f * std::sin(Degrees(10)) / C, 1e-9);
    EXPECT_NEAR(sequence.firings[0].delays[127], 0.0f, 1e-12);  // -10 degrees: the right end
    // The wave passes the array's centre half way through the firing of its elements.
    EXPECT_NEAR(sequence.waves[2].time, steered.delays[127] / 2, 1e-9);
    EXPECT_NEAR(sequence.waves[1].time, 0.0f, 1e-12);
    EXPECT_EQ(sequence.samples % 64, 0u);
    const float lastEcho = steered.delays[127] + 2 * settings.depth / C;
    EXPECT_GT(static_cast<float>(sequence.samples), lastEcho * settings.sampleRate);
    EXPECT_EQ(sequence.FrameBytes(), 12ull * sequence.samples * 64);
}

// A focused line transmits from the elements within focus / F-number around it, the outer ones
// first, converging on the focus; it receives on the 32 elements around it, kept on the array.
TEST(Sequence, FocusedLinesCentreTheirApertures) {
    SequenceSettings settings;
    settings.kind = WaveKind::Focused;
    settings.lines = 16;
    settings.focus = 20e-3f;
    settings.fNumber = 1.0f;  // 20 mm: 67 elements
    const Sequence sequence = PlanSequence(settings);
    ASSERT_EQ(sequence.firings.size(), 16u);
    EXPECT_EQ(sequence.firings[0].rxOrigin, 0u);
    EXPECT_EQ(sequence.waves[0].txOrigin, 0u);
    EXPECT_EQ(sequence.firings[15].rxOrigin, 96u);
    EXPECT_EQ(sequence.waves[15].txOrigin, 61u);
    const Wave& middle = sequence.waves[8];  // x = 1.2 mm: elements 35..101
    EXPECT_EQ(middle.txSize, 67u);
    EXPECT_EQ(middle.txOrigin, 35u);
    EXPECT_FLOAT_EQ(middle.sourceX, 1.2e-3f);
    EXPECT_EQ(sequence.firings[8].rxOrigin, 52u);
    const std::vector<float>& delays = sequence.firings[8].delays;
    EXPECT_EQ(delays[0], 0.0f);    // outside the aperture
    EXPECT_EQ(delays[101], 0.0f);  // the farthest from the line fires first
    EXPECT_GT(delays[68], delays[40]);
    // Every element's wavelet reaches the focus at once; the wave passes the origin |F| / c
    // before that.
    const float atFocus =
        delays[68] + std::hypot(settings.probe.ElementX(68) - 1.2e-3f, 20e-3f) / C;
    EXPECT_NEAR(middle.time, atFocus - std::hypot(1.2e-3f, 20e-3f) / C, 1e-9);
}

// A diverging wave's elements fire as the spherical wave from the virtual source behind the
// array reaches them: the centre first for a straight wave, the side nearer the source when
// steered.
TEST(Sequence, DivergingWavesLeaveAVirtualSource) {
    SequenceSettings settings;
    settings.kind = WaveKind::Diverging;
    settings.angles = 3;
    settings.maxAngle = 20;
    settings.sourceDistance = 10e-3f;
    const Sequence sequence = PlanSequence(settings);
    ASSERT_EQ(sequence.waves.size(), 3u);
    ASSERT_EQ(sequence.firings.size(), 12u);
    const Wave& straight = sequence.waves[1];
    EXPECT_EQ(straight.kind, WaveKind::Diverging);
    EXPECT_FLOAT_EQ(straight.sourceZ, -10e-3f);
    const std::vector<float>& d = sequence.firings[4].delays;
    EXPECT_NEAR(d[63], d[64], 1e-12);
    EXPECT_NEAR(d[0],
                (std::hypot(settings.probe.ElementX(0), 10e-3f) -
                 std::hypot(settings.probe.ElementX(63), 10e-3f)) /
                    C,
                1e-9);
    // The source lies behind the array's centre at |source| / c before the wave passes it.
    EXPECT_NEAR(straight.time, 10e-3f / C - std::hypot(settings.probe.ElementX(63), 10e-3f) / C,
                1e-9);
    const Wave& right = sequence.waves[2];  // +20 degrees: the source lies to the left
    EXPECT_LT(right.sourceX, 0.0f);
    const std::vector<float>& r = sequence.firings[8].delays;
    EXPECT_LT(r[10], r[120]);
}

// Channel r carries the one element of the receive aperture that front-end input r reaches.
TEST(Sequence, ChannelsMapToTheElementsOfTheAperture) {
    Firing firing;
    const struct {
        uint32_t origin, channel, element;
    } cases[] = {{0, 0, 0},    {0, 31, 31}, {64, 5, 69},  {52, 20, 52},
                 {52, 19, 83}, {52, 0, 64}, {96, 31, 127}};
    for (const auto& c : cases) {
        firing.rxOrigin = c.origin;
        EXPECT_EQ(firing.ElementOfChannel(c.channel), c.element) << c.origin << " " << c.channel;
    }
}

TEST(Sequence, RefusesWhatTheBoardCannotRun) {
    SequenceSettings settings;
    settings.angles = 257;  // 1028 firings
    EXPECT_THROW(PlanSequence(settings), std::invalid_argument);
    settings.angles = 256;
    EXPECT_NO_THROW(PlanSequence(settings));
    settings.depth = 0;
    EXPECT_THROW(PlanSequence(settings), std::invalid_argument);
    settings = {};
    settings.kind = WaveKind::Focused;
    settings.fNumber = 0;
    EXPECT_THROW(PlanSequence(settings), std::invalid_argument);
    settings = {};
    settings.probe.elements = 64;
    EXPECT_THROW(PlanSequence(settings), std::invalid_argument);
    settings = {};
    settings.maxAngle = 60;
    EXPECT_THROW(PlanSequence(settings), std::invalid_argument);
}

// A host's TGC curve runs from 0 (the most attenuation) to 1 (none), at most 1022 values: a value
// outside that range would wrap on the board and is refused with the range, before programming.
TEST(Sequence, RefusesATgcCurveOutsideItsRange) {
    const struct {
        std::vector<float> tgc;
        std::string message;
    } cases[] = {
        {{0.5f, 1.5f},
         "TGC curve: 1.5 at sample 1 lies outside 0 to 1 (0: 40 dB of attenuation, 1: none)"},
        {{-0.25f}, "TGC curve: -0.25 at sample 0 lies outside 0 to 1"},
        {{1.0f, NAN}, "TGC curve: nan at sample 1 lies outside 0 to 1"},
        {std::vector<float>(1023, 1.0f), "TGC curve: 1023 samples; the board holds 1022"},
    };
    for (const auto& c : cases) {
        SequenceSettings settings;
        settings.tgc = c.tgc;
        try {
            PlanSequence(settings);
            ADD_FAILURE() << c.message;
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
        }
    }
    SequenceSettings settings;
    settings.tgc = std::vector<float>(1022, 0.0f);
    settings.tgc.back() = 1.0f;
    EXPECT_NO_THROW(PlanSequence(settings));
}
