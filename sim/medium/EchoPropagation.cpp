// The two ways of an echo: the transmit field reaching each scatterer, and each scatterer's echo
// reaching the elements behind the receive channels.

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "sim/medium/EchoSynthesis.h"
#include "sim/medium/PulseTable.h"
#include "sim/medium/WorkerPool.h"

namespace sim {

namespace {

constexpr uint32_t CHANNELS = 32;
constexpr float REFERENCE_DISTANCE = 10e-3f;  // where the spreading loss is 1
constexpr uint32_t SCATTERERS_PER_PART = 2048;
constexpr uint32_t PHASES = 1024;  // cosine table entries per period

const std::array<float, 2 * PHASES>& PhaseTable() {
    static const auto table = [] {
        std::array<float, 2 * PHASES> t{};
        for (uint32_t i = 0; i < PHASES; ++i) {
            const double angle = 2 * std::numbers::pi * i / PHASES;
            t[2 * i] = static_cast<float>(std::cos(angle));
            t[2 * i + 1] = static_cast<float>(std::sin(angle));
        }
        return t;
    }();
    return table;
}

// How an element of the array sends and receives at an angle theta from its normal: a strip of
// its width in a soft baffle, sinc(pi w sin(theta) / lambda) cos(theta), tabled over sin(theta).
class Directivity {
public:
    static constexpr uint32_t STEPS = 1024;
    Directivity(float width, float wavelength) {
        for (uint32_t i = 0; i <= STEPS; ++i) {
            const double sine = static_cast<double>(i) / STEPS;
            const double u = std::numbers::pi * width * sine / wavelength;
            const double sinc = u == 0 ? 1.0 : std::sin(u) / u;
            table_[i] = static_cast<float>(std::abs(sinc) * std::sqrt(1 - sine * sine));
        }
    }
    // Lateral offset dx over distance d: the sine of the angle.
    float At(float dx, float d) const {
        return table_[static_cast<uint32_t>(std::min(std::abs(dx) / d, 1.0f) * STEPS)];
    }

private:
    std::array<float, STEPS + 1> table_{};
};

// Nepers per metre of amplitude loss at frequency f for `dbPerCmMHz`.
float Attenuation(float dbPerCmMHz, float frequency) {
    return dbPerCmMHz * (frequency / 1e6f) * 100.0f * std::log(10.0f) / 20.0f;
}

// The active transmit elements: positions and delays.
struct Sources {
    std::vector<float> x;
    std::vector<float> delay;
};

Sources ActiveSources(const EchoFiring& firing, const LinearArray& array) {
    Sources sources;
    for (uint32_t e = 0; e < LinearArray::ELEMENTS; ++e) {
        if (!firing.txAperture[e]) continue;
        sources.x.push_back(array.ElementX(e));
        sources.delay.push_back(firing.txDelay[e]);
    }
    return sources;
}

// The element whose wavelet arrives with stationary time (the centre of the wavefront passing
// the point: least change of arrival from one element to the next; at an aperture's end for a
// point outside the insonified zone, where the edge wave dominates), refined by a parabola
// through its neighbours.
float StationaryArrival(const float* t, uint32_t count, uint32_t& element) {
    if (count == 1) {
        element = 0;
        return t[0];
    }
    uint32_t best = 0;
    float bestSlope = 2 * std::abs(t[1] - t[0]);
    for (uint32_t k = 1; k + 1 < count; ++k) {
        const float slope = std::abs(t[k + 1] - t[k - 1]);
        if (slope < bestSlope) bestSlope = slope, best = k;
    }
    const float end = 2 * std::abs(t[count - 1] - t[count - 2]);
    if (end < bestSlope) best = count - 1;
    element = best;
    if (best == 0 || best + 1 == count) return t[best];
    const float a = (t[best + 1] + t[best - 1] - 2 * t[best]) / 2;
    const float b = (t[best + 1] - t[best - 1]) / 2;
    if (std::abs(b) >= std::abs(a)) return t[best];  // vertex beyond the neighbours
    return t[best] - b * b / (4 * a);
}

}  // namespace

// For each scatterer: when the transmit reaches it (the stationary arrival of the elements'
// wavelets) and how strongly (the wavelets summed as phasors at the pulse frequency, with
// cylindrical spreading; 1 for a plane wave from a wide aperture), times its reflectivity and
// the attenuation on the way.
void EchoSynthesis::TransmitStage(const EchoFiring& firing) {
    const Sources sources = ActiveSources(firing, array_);
    const auto count = static_cast<uint32_t>(sources.x.size());
    const auto scatterers = static_cast<uint32_t>(medium_.scatterers.size());
    arrival_.resize(scatterers);
    amplitude_.resize(scatterers);
    const float slowness = 1.0f / medium_.speedOfSound;
    const float loss = Attenuation(medium_.attenuation, firing.frequency);
    // The wavelets of a wide aperture sum to sqrt(wavelength) / pitch in the plane wave.
    const float norm =
        array_.pitch / std::sqrt(medium_.speedOfSound / firing.frequency) * settings_.fullScale;
    const auto& phases = PhaseTable();
    const Directivity directivity(array_.elementWidth, medium_.speedOfSound / firing.frequency);
    const uint32_t parts = (scatterers + SCATTERERS_PER_PART - 1) / SCATTERERS_PER_PART;
    pool_->Run(parts, [&](uint32_t part) {
        std::vector<float> t(count), weight(count);
        const uint32_t end = std::min(scatterers, (part + 1) * SCATTERERS_PER_PART);
        for (uint32_t s = part * SCATTERERS_PER_PART; s < end; ++s) {
            const Scatterer& point = medium_.scatterers[s];
            for (uint32_t k = 0; k < count; ++k) {
                const float dx = point.x - sources.x[k];
                const float d = std::sqrt(dx * dx + point.z * point.z);
                t[k] = sources.delay[k] + d * slowness;
                weight[k] = directivity.At(dx, d) / std::sqrt(d);
            }
            float re = 0, im = 0;
            for (uint32_t k = 0; k < count; ++k) {
                const float cycles = t[k] * firing.frequency;
                const auto index = static_cast<uint32_t>((cycles - std::floor(cycles)) * PHASES);
                re += weight[k] * phases[2 * (index % PHASES)];
                im += weight[k] * phases[2 * (index % PHASES) + 1];
            }
            uint32_t element;
            arrival_[s] = StationaryArrival(t.data(), count, element);
            const float path = (arrival_[s] - sources.delay[element]) * medium_.speedOfSound;
            amplitude_[s] =
                point.reflectivity * std::sqrt(re * re + im * im) * norm * std::exp(-loss * path);
        }
    });
}

void EchoSynthesis::ReceiveStage(const EchoFiring& firing, const ReceiveSetup& setup) {
    padding_ = pulse_->Taps() + 1;
    for (auto& channel : channels_) channel.assign(setup.length + 2 * padding_, 0.0f);
    pool_->Run(CHANNELS, [&](uint32_t r) { ReceiveChannel(r, firing, setup); });
}

// Output channel r carries front-end input map[r]; the multiplexer connects input a to the
// elements a, a + 32, a + 64, a + 96 that the RX aperture switches in (their signals add).
void EchoSynthesis::ReceiveChannel(uint32_t r, const EchoFiring& firing,
                                   const ReceiveSetup& setup) {
    const uint32_t input = setup.map[r];
    if (input >= LinearArray::INPUTS) return;
    const PulseTable& pulse = *pulse_;
    const uint32_t taps = pulse.Taps();
    const float rate = settings_.sampleRate / static_cast<float>(std::max(setup.decimation, 1u));
    const float start = static_cast<float>(setup.rxStart) / settings_.sampleRate;
    const float slowness = 1.0f / medium_.speedOfSound;
    const float loss = Attenuation(medium_.attenuation, firing.frequency);
    const auto length = static_cast<int64_t>(setup.length);
    const Directivity directivity(array_.elementWidth, medium_.speedOfSound / firing.frequency);
    float* out = channels_[r].data() + padding_;
    for (uint32_t e = input; e < LinearArray::ELEMENTS; e += LinearArray::INPUTS) {
        if (!firing.rxAperture[e]) continue;
        const float xe = array_.ElementX(e);
        for (size_t s = 0; s < medium_.scatterers.size(); ++s) {
            if (amplitude_[s] == 0.0f) continue;
            const Scatterer& point = medium_.scatterers[s];
            const float dx = point.x - xe;
            const float d = std::sqrt(dx * dx + point.z * point.z);
            const float position = (arrival_[s] + d * slowness - start) * rate + pulse.FirstTap();
            const float first = std::ceil(position);
            if (first >= static_cast<float>(length) || first + static_cast<float>(taps) <= 0) {
                continue;
            }
            const auto phase =
                static_cast<uint32_t>(std::lround((first - position) * PulseTable::OVERSAMPLING));
            const float a = amplitude_[s] * directivity.At(dx, d) *
                            std::sqrt(REFERENCE_DISTANCE / d) * std::exp(-loss * d);
            const float* shape = pulse.Phase(phase);
            float* target = out + static_cast<int64_t>(first);
            for (uint32_t j = 0; j < taps; ++j) target[j] += a * shape[j];
        }
    }
}

}  // namespace sim
