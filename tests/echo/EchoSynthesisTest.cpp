#include <cmath>

#include "EchoFixture.h"
#include "sim/medium/Phantom.h"

namespace {

constexpr float FS = 32.5e6f;
constexpr float C = 1540.0f;
constexpr float LAG = 2 / (4 * 5e6f);  // centre of a burst of two half periods at 5 MHz

}  // namespace

// The echo of one point reaches each element after the plane wave's way down and the way back
// to that element: the peak of every channel lies on the hyperbola.
TEST_F(EchoTest, PointEchoArrivesAtTheTwoWayTimeOfEachElement) {
    const float x = array.ElementX(40), z = 20e-3f;
    const auto rows = Run(OnePoint(x, z));
    for (uint32_t element : {32u, 40u, 47u, 63u}) {
        const float dx = array.ElementX(element) - x;
        const float expected = ((z + std::sqrt(dx * dx + z * z)) / C + LAG) * FS;
        const auto channel = Channel(rows, element - 32);
        EXPECT_NEAR(static_cast<float>(PeakIndex(channel)), expected, 2.0f) << element;
        EXPECT_GT(std::abs(channel[PeakIndex(channel)]), 100) << element;
    }
}

// The TX delays decide when the wave passes the point: delaying every element by 2 us delays
// every echo by 2 us; steering by delays makes the wave reach the point later on one side.
TEST_F(EchoTest, TransmitDelaysShiftTheEchoes) {
    const float x = array.ElementX(40), z = 20e-3f;
    const auto plain = Channel(Run(OnePoint(x, z)), 8);
    firing.txDelay.fill(2e-6f);
    const auto delayed = Channel(Run(OnePoint(x, z)), 8);
    EXPECT_NEAR(static_cast<float>(PeakIndex(delayed)) - static_cast<float>(PeakIndex(plain)),
                2e-6f * FS, 1.0f);
    // A plane wave steered by 10 degrees towards +x: delays grow along the array.
    const float angle = 10.0f * 3.14159265f / 180.0f;
    for (uint32_t e = 0; e < 128; ++e) {
        firing.txDelay[e] = (array.ElementX(e) - array.ElementX(0)) * std::sin(angle) / C;
    }
    const auto steered = Channel(Run(OnePoint(x, z)), 8);
    const float wave = (x - array.ElementX(0)) * std::sin(angle) + z * std::cos(angle);
    const float expected = ((wave + z) / C + LAG) * FS;
    EXPECT_NEAR(static_cast<float>(PeakIndex(steered)), expected, 2.0f);
}

TEST_F(EchoTest, InvertedPulseNegatesEverySample) {
    sim::Medium medium = sim::MakePhantom(sim::DefaultLayout(), sim::PhantomKind::Wires, 1);
    const auto upright = Run(medium);
    firing.invert = true;
    const auto inverted = Run(medium);
    size_t nonZero = 0;
    for (size_t i = 0; i < upright.size(); ++i) {
        ASSERT_EQ(inverted[i], -upright[i]) << i;
        nonZero += upright[i] != 0;
    }
    EXPECT_GT(nonZero, 1000u);
}

// Same medium, same settings: the same samples, however many threads share the work.
TEST_F(EchoTest, DeterministicWhateverTheThreads) {
    sim::PhantomLayout layout = sim::DefaultLayout();
    layout.speckleScatterers = 3000;
    const sim::Medium medium = sim::MakePhantom(layout, sim::PhantomKind::Default, 7);
    const auto one = Run(medium, 1);
    EXPECT_EQ(Run(medium, 3), one);
    EXPECT_EQ(Run(sim::MakePhantom(layout, sim::PhantomKind::Default, 7), 2), one);
    EXPECT_NE(Run(sim::MakePhantom(layout, sim::PhantomKind::Default, 8), 2), one);
}

// Output channel r carries input map[r]: inputs of 32 and more, and inputs whose elements the
// RX aperture leaves out, are silent; an input with two elements switched in adds both.
TEST_F(EchoTest, ReceiveMultiplexerAndMap) {
    const sim::Medium medium = OnePoint(array.ElementX(40), 20e-3f);
    setup.map[0] = 40;       // no such input
    setup.map[1] = 8;        // input 8: element 40
    setup.map[2] = 72 % 32;  // input 8 again
    firing.rxAperture.reset(40);
    firing.rxAperture.set(72);  // input 8 now reaches element 72 only
    const auto only72 = Run(medium);
    firing.rxAperture.set(40);  // ... and element 40 too
    const auto both = Run(medium);
    firing.rxAperture.reset(72);
    const auto only40 = Run(medium);
    for (size_t i = 0; i < LENGTH; ++i) {
        ASSERT_EQ(both[32 * i], 0);
        ASSERT_EQ(both[32 * i + 1], both[32 * i + 2]);
        ASSERT_NEAR(both[32 * i + 1], only40[32 * i + 1] + only72[32 * i + 1], 1);
    }
    EXPECT_GT(std::abs(Channel(only72, 1)[PeakIndex(Channel(only72, 1))]), 10);
    firing.rxAperture.reset();
    for (int16_t v : Run(medium)) ASSERT_EQ(v, 0);
}

// Output sample i is sample RX_START + i * decimation of the front end.
TEST_F(EchoTest, ReceiveStartAndDecimationPickTheSamples) {
    const sim::Medium medium = OnePoint(array.ElementX(40), 20e-3f);
    const auto full = Channel(Run(medium), 8);
    setup.rxStart = 700;
    setup.decimation = 2;
    setup.length = 200;
    const auto picked = Channel(Run(medium), 8);
    const int peak = std::abs(full[PeakIndex(full)]);
    for (uint32_t i = 0; i < setup.length; ++i) {
        ASSERT_NEAR(picked[i], full[700 + 2 * i], peak / 50 + 1) << i;
    }
}

// The FPGA steps the TGC curve one word per microsecond and holds the last word loaded: codes
// 0..3000 attenuate by 0..40 dB.
TEST_F(EchoTest, TgcCurveInForceScalesTheEchoes) {
    const sim::Medium medium = OnePoint(array.ElementX(40), 20e-3f);  // echo at about 26 us
    const auto off = Channel(Run(medium), 8);
    const int peak = std::abs(off[PeakIndex(off)]);
    firing.tgcEnabled = true;
    const auto load = [&](uint32_t codes, uint16_t code) {
        firing.tgcCount = codes + 2;
        firing.tgcWords[0] = 0x9001;
        for (uint32_t i = 1; i <= codes; ++i) firing.tgcWords[i] = code;
        firing.tgcWords[codes + 1] = 3000;
    };
    load(100, 1500);  // 20 dB all along the echo
    EXPECT_NEAR(std::abs(Channel(Run(medium), 8)[PeakIndex(off)]), peak / 10.0, peak / 100.0 + 1);
    load(5, 0);  // the curve ends after 5 us: the trailing 3000 holds, 40 dB
    EXPECT_NEAR(std::abs(Channel(Run(medium), 8)[PeakIndex(off)]), peak / 100.0, peak / 500.0 + 1);
    firing.tgcEnabled = false;
    EXPECT_EQ(Channel(Run(medium), 8), off);
}

// An echo far above full scale sits at the rails with its own sign, never wrapped round.
TEST_F(EchoTest, StrongEchoesSaturateWithoutWrapping) {
    const auto weak = Channel(Run(OnePoint(array.ElementX(40), 20e-3f)), 8);
    const auto strong = Channel(Run(OnePoint(array.ElementX(40), 20e-3f, 1000.0f)), 8);
    size_t clipped = 0;
    for (size_t i = 0; i < weak.size(); ++i) {
        if (weak[i] > 40) {
            ASSERT_EQ(strong[i], 32767) << i;
        }
        if (weak[i] < -40) {
            ASSERT_EQ(strong[i], -32768) << i;
        }
        clipped += weak[i] > 40 || weak[i] < -40;
    }
    EXPECT_GT(clipped, 5u);
}

// Without a TX clock (the clock chip not programmed) or with no element transmitting, nothing
// comes back; every sample is written all the same.
TEST_F(EchoTest, NoTransmitNoEcho) {
    const sim::Medium medium = OnePoint(array.ElementX(40), 20e-3f);
    firing.txAperture.reset();
    for (int16_t v : Run(medium)) ASSERT_EQ(v, 0);
    firing.txAperture.set();
    firing.txClock = 0;
    firing.frequency = 0;
    for (int16_t v : Run(medium)) ASSERT_EQ(v, 0);
}

// Echoes before RX_START or after the last sample leave the receive untouched at its ends.
TEST_F(EchoTest, EchoesOutsideTheWindowAreCut) {
    setup.length = 100;
    for (uint32_t start : {0u, 840u}) {
        setup.rxStart = start;
        const auto rows = Run(OnePoint(array.ElementX(40), 20e-3f));
        const auto channel = Channel(rows, 8);
        EXPECT_EQ(channel.size(), 100u);
        if (start == 0) {
            for (int v : channel) ASSERT_EQ(v, 0);
        } else {
            EXPECT_GT(std::abs(channel[PeakIndex(channel)]), 100);
        }
    }
}

// Receives of one transmit share its field; a new transmit or a new medium is computed afresh.
TEST_F(EchoTest, ReusedTransmitFieldNeverGoesStale) {
    sim::PhantomLayout layout = sim::DefaultLayout();
    layout.speckleScatterers = 2000;
    sim::EchoSynthesis synthesis(sim::MakePhantom(layout, sim::PhantomKind::Default, 1));
    const auto first = Run(synthesis);
    const sim::EchoFiring plain = firing;
    firing.txDelay[100] = 3e-6f;
    const auto changed = Run(synthesis);
    EXPECT_NE(changed, first);
    sim::EchoSynthesis fresh(sim::MakePhantom(layout, sim::PhantomKind::Default, 1));
    EXPECT_EQ(Run(fresh), changed);
    firing = plain;
    EXPECT_EQ(Run(synthesis), first);
    firing.txAperture.reset(3);
    EXPECT_NE(Run(synthesis), first);
    firing = plain;
    const sim::Medium other = sim::MakePhantom(layout, sim::PhantomKind::Default, 2);
    synthesis.SetMedium(other);
    EXPECT_EQ(Run(synthesis), Run(other));
}
