/*
 * Gives the echo tests a ready firing and receive setup, and helpers to run them and read the
 * result. A test edits the firing or setup members and then calls Run, which reads them as they
 * stand at that moment. Given a medium, Run builds a new synthesis; given a synthesis, it uses
 * that one, so a test can see what is carried over between receives.
 */
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "sim/medium/EchoSynthesis.h"

// One receive of 32 channels from a firing set up as a plane wave at 0 degrees from every
// element, 5 MHz, two half periods, receiving on elements 32..63 with the identity map.
class EchoTest : public ::testing::Test {
protected:
    // At 32.5 MHz this is about 46 us, or some 35 mm of depth at 1540 m/s.
    static constexpr uint32_t LENGTH = 1500;

    EchoTest() {
        firing.txClock = 130e6f;
        firing.frequency = 5e6f;
        firing.halfPeriods = 2;
        firing.txAperture.set();
        for (uint32_t e = 32; e < 64; ++e) firing.rxAperture.set(e);
        setup.length = LENGTH;
        setup.decimation = 1;
        for (uint8_t r = 0; r < 32; ++r) setup.map[r] = r;
    }

    static sim::Medium OnePoint(float x, float z, float reflectivity = 1.0f) {
        sim::Medium medium;
        medium.scatterers.push_back({x, z, reflectivity});
        return medium;
    }

    std::vector<int16_t> Run(const sim::Medium& medium, uint32_t threads = 2) {
        sim::EchoSynthesis synthesis(medium, sim::LinearArray{}, {32.5e6f, 10000.0f, threads});
        return Run(synthesis);
    }
    std::vector<int16_t> Run(sim::EchoSynthesis& synthesis) {
        std::vector<int16_t> rows(static_cast<size_t>(setup.length) * 32, int16_t{0x5A5A});
        synthesis.Synthesize(firing, setup, rows.data());
        return rows;
    }

    // Output channel r of the rows.
    static std::vector<int> Channel(const std::vector<int16_t>& rows, uint32_t r) {
        std::vector<int> samples;
        // Rows interleave 32 channels, so sample i of channel r is at 32 * i + r: sample 2 of
        // channel 8 is rows[72].
        for (size_t i = r; i < rows.size(); i += 32) samples.push_back(rows[i]);
        return samples;
    }
    // Compares magnitudes, so a negative peak counts too; the first of equal peaks wins, and all
    // zeros give 0.
    static size_t PeakIndex(const std::vector<int>& samples) {
        return std::max_element(samples.begin(), samples.end(),
                                [](int a, int b) { return std::abs(a) < std::abs(b); }) -
               samples.begin();
    }

    sim::EchoFiring firing;
    sim::ReceiveSetup setup{};
    sim::LinearArray array;
};
