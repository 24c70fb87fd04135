#include "imaging/Beamformer.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <thread>

namespace imaging {

namespace {

// Hann weight of element offset `dx` in an aperture of half-width `half`; 0 outside it.
float Apodization(float dx, float half) {
    if (half <= 0 || std::abs(dx) > half) return 0.0f;
    return 0.5f + 0.5f * std::cos(std::numbers::pi_v<float> * dx / half);
}

// Linear interpolation of one element's samples at fractional index `position`.
float Sample(const float* rf, uint32_t samples, float position) {
    if (samples < 2 || !(position >= 0) || position >= static_cast<float>(samples - 1)) {
        return 0.0f;
    }
    const auto i = static_cast<uint32_t>(position);
    const float f = position - static_cast<float>(i);
    return rf[i] + (rf[i + 1] - rf[i]) * f;
}

void BeamformColumn(const Shot& shot, const Geometry& g, const BeamformSettings& settings,
                    Image& image, uint32_t column) {
    const Grid& grid = image.grid;
    const float x = grid.X(column);
    const float slowness = 1.0f / g.speedOfSound;
    for (uint32_t e = 0; e < g.elements; ++e) {
        if (!shot.received[e]) continue;
        const float xe = g.ElementX(e);
        const float* rf = &shot.rf[static_cast<size_t>(e) * shot.samples];
        for (uint32_t row = 0; row < grid.rows; ++row) {
            const float z = grid.Z(row);
            float weight = 1.0f;
            if (settings.fNumber > 0) {
                weight = Apodization(x - xe, z / (2 * settings.fNumber));
                if (weight == 0.0f) continue;
            }
            const float back = std::sqrt((x - xe) * (x - xe) + z * z) * slowness;
            const float time =
                TransmitTime(shot.transmit, x, z, g.speedOfSound) + back + g.pulseLag - g.startTime;
            image.At(column, row) += weight * Sample(rf, shot.samples, time * g.sampleRate);
        }
    }
}

}  // namespace

float TransmitTime(const Transmit& transmit, float x, float z, float speedOfSound) {
    if (transmit.kind == Transmit::Kind::PlaneWave) {
        return transmit.origin +
               (x * std::sin(transmit.angle) + z * std::cos(transmit.angle)) / speedOfSound;
    }
    // Converging on the focus, diverging from it beyond.
    const float dx = x - transmit.focusX, dz = z - transmit.focusZ;
    const float distance = std::sqrt(dx * dx + dz * dz);
    return transmit.origin + (dz < 0 ? -distance : distance) / speedOfSound;
}

Image Beamform(const std::vector<Shot>& shots, const Geometry& geometry, const Grid& grid,
               const BeamformSettings& settings) {
    Image image{grid, std::vector<float>(static_cast<size_t>(grid.columns) * grid.rows, 0.0f)};
    const unsigned threads = std::max(1u, settings.threads);
    auto work = [&](unsigned part) {
        for (uint32_t column = part; column < grid.columns; column += threads) {
            for (const Shot& shot : shots) {
                if (shot.transmit.column >= 0 &&
                    static_cast<uint32_t>(shot.transmit.column) != column) {
                    continue;
                }
                BeamformColumn(shot, geometry, settings, image, column);
            }
        }
    };
    std::vector<std::thread> helpers;
    for (unsigned part = 1; part < threads; ++part) helpers.emplace_back(work, part);
    work(0);
    for (auto& helper : helpers) helper.join();
    return image;
}

}  // namespace imaging
