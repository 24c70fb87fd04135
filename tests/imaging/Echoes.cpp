/*
 * Turns wave descriptions into simulated channel data. PlaneWave, Focused and Diverging pick the
 * origin time that makes the earliest element fire at 0; Record derives the element delays from
 * that same description, synthesizes the echoes group by group and gathers them into one shot per
 * transmit. Both sides take positions, sound speed and sample rate from ProbeGeometry, which keeps
 * delays and sample counts consistent.
 */
#include "Echoes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "sim/medium/EchoSynthesis.h"

namespace echoes {

namespace {

constexpr uint32_t ELEMENTS = sim::LinearArray::ELEMENTS;
constexpr uint32_t INPUTS = sim::LinearArray::INPUTS;

float Distance(float x0, float z0, float x1, float z1) {
    return std::hypot(x1 - x0, z1 - z0);
}

// The element delays that launch `transmit`, seconds after the trigger: each element fires as
// the wave it describes passes it.
std::array<float, ELEMENTS> Delays(const imaging::Transmit& transmit) {
    const imaging::Geometry g = ProbeGeometry();
    std::array<float, ELEMENTS> delays{};
    for (uint32_t e = 0; e < ELEMENTS; ++e) {
        // The array lies at z = 0, so the wave's time at (x, 0) is the element's firing delay.
        delays[e] = imaging::TransmitTime(transmit, g.ElementX(e), 0.0f, g.speedOfSound);
    }
    return delays;
}

}  // namespace

imaging::Geometry ProbeGeometry() {
    imaging::Geometry g;
    g.elements = ELEMENTS;
    g.pitch = sim::LinearArray{}.pitch;
    g.sampleRate = sim::EchoSettings{}.sampleRate;
    g.startTime = 0.0f;
    // Two half periods at 5 MHz last 200 ns, so the centre comes 2 / (4 * 5e6) s = 100 ns after
    // the start.
    g.pulseLag = static_cast<float>(HALF_PERIODS) / (4 * FREQUENCY);
    return g;
}

imaging::Transmit PlaneWave(float degrees) {
    const imaging::Geometry g = ProbeGeometry();
    imaging::Transmit t;
    t.angle = degrees * std::numbers::pi_v<float> / 180.0f;
    // The absolute value serves both steering signs: whichever end of the array fires first does
    // so at 0, and the wave passes x = 0 this much later.
    t.origin = std::abs(g.ElementX(0) * std::sin(t.angle)) / g.speedOfSound;
    return t;
}

imaging::Transmit Focused(float x, float z) {
    const imaging::Geometry g = ProbeGeometry();
    imaging::Transmit t;
    t.kind = imaging::Transmit::Kind::Focused;
    t.focusX = x;
    t.focusZ = z;
    float farthest = 0.0f;
    for (uint32_t e = 0; e < ELEMENTS; ++e) {
        farthest = std::max(farthest, Distance(g.ElementX(e), 0.0f, x, z));
    }
    // The origin is the time at the focus. Nearer elements wait for the difference in path, so all
    // contributions arrive there together.
    t.origin = farthest / g.speedOfSound;
    return t;
}

imaging::Transmit Diverging(float x, float z) {
    const imaging::Geometry g = ProbeGeometry();
    imaging::Transmit t;
    t.kind = imaging::Transmit::Kind::Diverging;
    t.focusX = x;
    t.focusZ = z;
    float nearest = Distance(g.ElementX(0), 0.0f, x, z);
    for (uint32_t e = 0; e < ELEMENTS; ++e) {
        nearest = std::min(nearest, Distance(g.ElementX(e), 0.0f, x, z));
    }
    // Negative, because the wave must leave the virtual source before the trigger to reach the
    // nearest element at 0.
    t.origin = -nearest / g.speedOfSound;
    return t;
}

std::vector<imaging::Shot> Record(const sim::Medium& medium,
                                  const std::vector<imaging::Transmit>& transmits, float depth) {
    const imaging::Geometry g = ProbeGeometry();
    sim::EchoSynthesis synthesis(medium);
    sim::ReceiveSetup setup{};
    setup.decimation = 1;
    for (uint8_t r = 0; r < INPUTS; ++r) setup.map[r] = r;
    std::vector<imaging::Shot> shots;
    for (const imaging::Transmit& transmit : transmits) {
        sim::EchoFiring firing;
        firing.txClock = 130e6f;
        firing.frequency = FREQUENCY;
        firing.halfPeriods = HALF_PERIODS;
        firing.txAperture.set();
        firing.txDelay = Delays(transmit);
        const float latest = *std::max_element(firing.txDelay.begin(), firing.txDelay.end());
        // Room for the latest delay, the way down and back plus a tenth, and 2 us to spare. For 42
        // mm at 1540 m/s the middle term is 60 us. The length depends on the transmit, so the
        // buffers are sized anew for each.
        setup.length = static_cast<uint32_t>(
            std::ceil((latest + 2.2f * depth / g.speedOfSound + 2e-6f) * g.sampleRate));
        imaging::Shot shot{transmit, setup.length,
                           std::vector<float>(static_cast<size_t>(ELEMENTS) * setup.length),
                           std::vector<bool>(ELEMENTS, true)};
        std::vector<int16_t> rows(static_cast<size_t>(setup.length) * INPUTS);
        // The same wave is fired again for each group of INPUTS elements: with 32 inputs, q = 1
        // receives on elements 32 to 63.
        for (uint32_t q = 0; q < ELEMENTS / INPUTS; ++q) {
            firing.rxAperture.reset();
            for (uint32_t e = q * INPUTS; e < (q + 1) * INPUTS; ++e) firing.rxAperture.set(e);
            synthesis.Synthesize(firing, setup, rows.data());
            for (uint32_t r = 0; r < INPUTS; ++r) {
                float* rf = &shot.rf[static_cast<size_t>(q * INPUTS + r) * setup.length];
                // The synthesis interleaves the inputs sample by sample, while a shot holds each
                // element's samples in one run. The identity map set above makes input r element q
                // * INPUTS + r.
                for (uint32_t i = 0; i < setup.length; ++i) rf[i] = rows[i * INPUTS + r];
            }
        }
        shots.push_back(std::move(shot));
    }
    return shots;
}

}  // namespace echoes
