#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "acquisition/Sequence.h"

using acquisition::PlanSequence;
using acquisition::SequenceSettings;

// Each plane wave takes four receives of 32 elements; its delays grow along the array with the
// steering, the first element to fire at 0; receives hold the deepest echo in whole pages.
TEST(Sequence, PlaneWavesCoverTheArrayInFourReceives) {
    SequenceSettings settings;
    settings.angles = 3;
    settings.maxAngle = 10;
    const auto sequence = PlanSequence(settings);
    ASSERT_EQ(sequence.firings.size(), 12u);
    EXPECT_EQ(sequence.shots, 3u);
    for (size_t f = 0; f < 12; ++f) {
        const auto& firing = sequence.firings[f];
        EXPECT_EQ(firing.shot, f / 4);
        EXPECT_EQ(firing.rxOrigin, 32 * (f % 4));
        EXPECT_EQ(*std::min_element(firing.delays.begin(), firing.delays.end()), 0.0f);
    }
    const auto& steered = sequence.firings[8];  // +10 degrees: the left end fires first
    EXPECT_EQ(steered.delays[0], 0.0f);
    EXPECT_NEAR(steered.delays[127], 127 * 0.3e-3f * std::sin(10 * M_PI / 180) / 1540, 1e-9);
    EXPECT_NEAR(sequence.firings[0].delays[127], 0.0f, 1e-12);  // -10 degrees: the right end
    EXPECT_EQ(sequence.samples % 64, 0u);
    const float lastEcho = steered.delays[127] + 2 * settings.depth / 1540;
    EXPECT_GT(sequence.samples, lastEcho * settings.sampleRate);
    EXPECT_EQ(sequence.FrameBytes(), 12ull * sequence.samples * 64);
}

// A focused line transmits from the elements around it with the outer ones first, converging
// on the focus; it receives on the 32 elements around it, kept on the array.
TEST(Sequence, FocusedLinesCentreTheirApertures) {
    SequenceSettings settings;
    settings.kind = SequenceSettings::Kind::FocusedLines;
    settings.lines = 16;
    settings.txElements = 64;
    settings.focus = 20e-3f;
    const auto sequence = PlanSequence(settings);
    ASSERT_EQ(sequence.firings.size(), 16u);
    EXPECT_EQ(sequence.firings[0].rxOrigin, 0u);
    EXPECT_EQ(sequence.firings[0].txOrigin, 0u);
    EXPECT_EQ(sequence.firings[15].rxOrigin, 96u);
    EXPECT_EQ(sequence.firings[15].txOrigin, 64u);
    const auto& middle = sequence.firings[8];  // x = 1.2 mm: elements 36..99
    EXPECT_EQ(middle.txOrigin, 36u);
    EXPECT_EQ(middle.rxOrigin, 52u);
    EXPECT_EQ(middle.delays[0], 0.0f);  // outside the aperture
    EXPECT_EQ(middle.delays[36], 0.0f);
    EXPECT_GT(middle.delays[65], middle.delays[40]);
    const float arrival =
        middle.delays[65] + std::hypot(sequence.ElementX(65) - 1.2e-3f, 20e-3f) / 1540;
    EXPECT_NEAR(middle.transmit.origin, arrival, 1e-9);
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
    settings.kind = SequenceSettings::Kind::FocusedLines;
    settings.txElements = 129;
    EXPECT_THROW(PlanSequence(settings), std::invalid_argument);
}
