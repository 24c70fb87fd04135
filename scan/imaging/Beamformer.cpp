#include "imaging/Beamformer.h"

#include <algorithm>
#include <cmath>

#include "imaging/ChannelData.h"
#include "imaging/DelaySum.h"
#include "imaging/Parallel.h"

namespace imaging {

namespace {

// First row at or below `depth`.
uint32_t FirstRow(const Grid& grid, float depth) {
    if (!(grid.dz > 0)) return grid.z0 >= depth ? 0 : grid.rows;
    const float row = std::ceil((depth - grid.z0) / grid.dz - 1e-4f);
    return static_cast<uint32_t>(std::clamp(row, 0.0f, static_cast<float>(grid.rows)));
}

}  // namespace

// One worker's sums and transmit positions for the column it forms.
struct Beamformer::Column {
    explicit Column(uint32_t rows) : transmit(rows), real(rows), imag(rows) {}
    std::vector<float> transmit, real, imag;
};

Beamformer::Beamformer(const Geometry& geometry, const Grid& grid, const BeamformSettings& settings)
    : geometry_(geometry),
      grid_(grid),
      settings_(settings),
      workers_(Workers(settings.threads)),
      z_(grid.rows),
      inverseZ_(grid.rows),
      channels_(std::make_unique<ChannelData>()) {
    for (uint32_t r = 0; r < grid.rows; ++r) {
        z_[r] = grid.Z(r);
        inverseZ_[r] = z_[r] > 0 ? 1.0f / z_[r] : 0.0f;
    }
}

Beamformer::~Beamformer() = default;

Image Beamformer::Envelope(const std::vector<Shot>& shots) {
    return Form(shots, true);
}

Image Beamformer::Rf(const std::vector<Shot>& shots) {
    return Form(shots, false);
}

Image Beamformer::Form(const std::vector<Shot>& shots, bool analytic) {
    channels_->Load(shots, geometry_.elements, analytic, workers_);
    Image image{grid_, std::vector<float>(static_cast<size_t>(grid_.columns) * grid_.rows, 0.0f)};
    std::vector<std::unique_ptr<Column>> scratch(workers_);
    ParallelFor(grid_.columns, workers_, [&](unsigned worker, uint32_t column) {
        if (!scratch[worker]) scratch[worker] = std::make_unique<Column>(grid_.rows);
        FormColumn(shots, column, *scratch[worker], image);
    });
    return image;
}

// Read positions of the transmit alone, in samples of the channel runs, down column x: the
// transmit time plus the pulse lag less the recording's start, and the run's leading zero.
void Beamformer::TransmitPositions(const Transmit& transmit, float x, float* out) const {
    const Geometry& g = geometry_;
    const float rate = g.sampleRate / g.speedOfSound;  // samples per metre
    const float base = (transmit.origin + g.pulseLag - g.startTime) * g.sampleRate + 1.0f;
    if (transmit.kind == Transmit::Kind::PlaneWave) {
        const float start = base + x * std::sin(transmit.angle) * rate;
        const float slope = std::cos(transmit.angle) * rate;
        for (uint32_t r = 0; r < grid_.rows; ++r) out[r] = start + z_[r] * slope;
        return;
    }
    const float dx = x - transmit.focusX;
    const bool focused = transmit.kind == Transmit::Kind::Focused;
    for (uint32_t r = 0; r < grid_.rows; ++r) {
        const float dz = z_[r] - transmit.focusZ;
        const float way = std::sqrt(dx * dx + dz * dz) * rate;
        out[r] = base + (focused && dz < 0 ? -way : way);
    }
}

void Beamformer::FormColumn(const std::vector<Shot>& shots, uint32_t column, Column& scratch,
                            Image& image) const {
    const bool analytic = channels_->Analytic();
    std::fill(scratch.real.begin(), scratch.real.end(), 0.0f);
    std::fill(scratch.imag.begin(), scratch.imag.end(), 0.0f);
    const float x = grid_.X(column);
    const ColumnRows rows{z_.data(), inverseZ_.data(), scratch.transmit.data(),
                          geometry_.sampleRate / geometry_.speedOfSound};
    const float fNumber = std::max(settings_.fNumber, 0.0f);
    for (size_t s = 0; s < shots.size(); ++s) {
        const Shot& shot = shots[s];
        if (shot.samples == 0 ||
            (shot.transmit.column >= 0 && static_cast<uint32_t>(shot.transmit.column) != column)) {
            continue;
        }
        TransmitPositions(shot.transmit, x, scratch.transmit.data());
        for (uint32_t e = 0; e < geometry_.elements; ++e) {
            if (!shot.received[e]) continue;
            const float offset = x - geometry_.ElementX(e);
            const float aperture = 2 * fNumber * offset;
            const bool hann = settings_.window == Window::Hann;
            const ElementRun run{channels_->Real(s, e),
                                 analytic ? channels_->Imag(s, e) : nullptr,
                                 channels_->Last(s),
                                 offset,
                                 hann ? aperture : 0.0f,
                                 fNumber > 0 ? FirstRow(grid_, std::abs(aperture)) : 0,
                                 grid_.rows};
            DelaySum(rows, run, scratch.real.data(), scratch.imag.data());
        }
    }
    for (uint32_t r = 0; r < grid_.rows; ++r) {
        const float re = scratch.real[r], im = scratch.imag[r];
        image.At(column, r) = analytic ? std::sqrt(re * re + im * im) : re;
    }
}

Image Beamform(const std::vector<Shot>& shots, const Geometry& geometry, const Grid& grid,
               const BeamformSettings& settings) {
    return Beamformer(geometry, grid, settings).Rf(shots);
}

Image BeamformEnvelope(const std::vector<Shot>& shots, const Geometry& geometry, const Grid& grid,
                       const BeamformSettings& settings) {
    return Beamformer(geometry, grid, settings).Envelope(shots);
}

}  // namespace imaging
