/*
 * Forms an image in blocks of neighbouring columns, spread over worker threads. The constructor
 * lays out the depths; each frame then loads its channel data in full before any block starts,
 * since the workers read that data together. For each shot, a block computes the transmit part of
 * the read positions, then adds every receiving element's samples into its worker's sums. Only
 * when all shots are in are the sums turned into pixels, so the shots combine with their phases
 * intact.
 */
#include "imaging/Beamformer.h"

#include <algorithm>
#include <cmath>

#include "imaging/ChannelData.h"
#include "imaging/DelaySum.h"
#include "imaging/Parallel.h"

namespace imaging {

namespace {

// Columns formed together: their sums stay in the first-level cache while each element's
// samples are read for all of them.
constexpr uint32_t BLOCK_COLUMNS = 8;

// Rows laid out per column: the grid's rows and room for the vectorised loop's last step (see
// DelaySum.h).
uint32_t RowStride(uint32_t rows) {
    // 100 rows round up to 104, then the overrun is added.
    return (rows + 7) / 8 * 8 + DELAY_SUM_OVERRUN;
}

// First row at or below `depth`.
uint32_t FirstRow(const Grid& grid, float depth) {
    // Without a positive spacing the division below has no meaning, so z0 alone decides between
    // all rows and none.
    if (!(grid.dz > 0)) return grid.z0 >= depth ? 0 : grid.rows;
    // The small tolerance keeps rounding from skipping a row that lies on the depth: a quotient of
    // 10.00005 gives row 10, not 11. Clamping comes before the cast because converting a negative
    // float to unsigned is undefined.
    const float row = std::ceil((depth - grid.z0) / grid.dz - 1e-4f);
    return static_cast<uint32_t>(std::clamp(row, 0.0f, static_cast<float>(grid.rows)));
}

// The columns of [first, end) that shot `shot` forms.
std::pair<uint32_t, uint32_t> Formed(const Shot& shot, uint32_t first, uint32_t end) {
    // An empty range tells FormBlock to skip the shot. In block [8, 16), column 10 gives {10, 11}
    // and column 20 gives {8, 8}.
    if (shot.samples == 0) return {first, first};
    if (shot.transmit.column < 0) return {first, end};
    const auto column = static_cast<uint32_t>(shot.transmit.column);
    return column >= first && column < end ? std::pair{column, column + 1}
                                           : std::pair{first, first};
}

}  // namespace

// One worker's sums and transmit positions for the columns of the block it forms.
struct Beamformer::Block {
    explicit Block(uint32_t stride)
        : transmit(BLOCK_COLUMNS * stride),
          real(BLOCK_COLUMNS * stride),
          imag(BLOCK_COLUMNS * stride) {}
    std::vector<float> transmit, real, imag;
};

// Members initialise in the order the class declares them, so stride_ must stay declared ahead of
// z_ and inverseZ_, which take their size from it.
Beamformer::Beamformer(const Geometry& geometry, const Grid& grid, const BeamformSettings& settings)
    : geometry_(geometry),
      grid_(grid),
      settings_(settings),
      workers_(Workers(settings.threads)),
      stride_(RowStride(grid.rows)),
      z_(stride_),
      inverseZ_(stride_),
      channels_(std::make_unique<ChannelData>()) {
    // Runs over the padding rows too, so that reads past the last grid row find real depths.
    for (uint32_t r = 0; r < stride_; ++r) {
        z_[r] = grid.Z(r);
        inverseZ_[r] = z_[r] > 0 ? 1.0f / z_[r] : 0.0f;
    }
}

// Defined here, where ChannelData is complete, as its unique_ptr requires.
Beamformer::~Beamformer() = default;

Image Beamformer::Envelope(const std::vector<Shot>& shots) {
    return Form(shots, true);
}

Image Beamformer::Rf(const std::vector<Shot>& shots) {
    return Form(shots, false);
}

Image Beamformer::Form(const std::vector<Shot>& shots, bool analytic) {
    // Throws on undersized shots before any block indexes their flags or samples.
    channels_->Load(shots, geometry_.elements, analytic, workers_);
    Image image{grid_, std::vector<float>(static_cast<size_t>(grid_.columns) * grid_.rows, 0.0f)};
    std::vector<std::unique_ptr<Block>> scratch(workers_);
    const uint32_t blocks = (grid_.columns + BLOCK_COLUMNS - 1) / BLOCK_COLUMNS;
    ParallelFor(blocks, workers_, [&](unsigned worker, uint32_t block) {
        // Each worker has its own slot, allocated on its first block, so no lock is needed as long
        // as a worker number runs one block at a time.
        if (!scratch[worker]) scratch[worker] = std::make_unique<Block>(stride_);
        FormBlock(shots, block, *scratch[worker], image);
    });
    return image;
}

// Read positions of the transmit alone, in samples of the channel runs, down column x: the
// transmit time plus the pulse lag less the recording's start, and the run's leading zero.
void Beamformer::TransmitPositions(const Transmit& transmit, float x, float* out) const {
    const Geometry& g = geometry_;
    const float rate = g.sampleRate / g.speedOfSound;  // samples per metre
    // With origin and start time 0, a lag of 0.2 us at 32.5 MHz gives 6.5 + 1 = 7.5.
    const float base = (transmit.origin + g.pulseLag - g.startTime) * g.sampleRate + 1.0f;
    if (transmit.kind == Transmit::Kind::PlaneWave) {
        // Same geometry as TransmitTime, in samples; it is linear in depth, so sine and cosine are
        // taken once per column.
        const float start = base + x * std::sin(transmit.angle) * rate;
        const float slope = std::cos(transmit.angle) * rate;
        for (uint32_t r = 0; r < stride_; ++r) out[r] = start + z_[r] * slope;
        return;
    }
    const float dx = x - transmit.focusX;
    const bool focused = transmit.kind == Transmit::Kind::Focused;
    for (uint32_t r = 0; r < stride_; ++r) {
        const float dz = z_[r] - transmit.focusZ;
        const float way = std::sqrt(dx * dx + dz * dz) * rate;
        // On the axis, 10 mm short of the focus, the wave passes about 211 samples before `base`
        // at the default rate and speed.
        out[r] = base + (focused && dz < 0 ? -way : way);
    }
}

void Beamformer::FormBlock(const std::vector<Shot>& shots, uint32_t block, Block& scratch,
                           Image& image) const {
    const uint32_t rows = grid_.rows;
    const uint32_t first = block * BLOCK_COLUMNS;
    const uint32_t end = std::min(first + BLOCK_COLUMNS, grid_.columns);
    const bool analytic = channels_->Analytic();
    // The worker's previous block left its sums here, and DelaySum adds to them.
    std::fill(scratch.real.begin(), scratch.real.end(), 0.0f);
    std::fill(scratch.imag.begin(), scratch.imag.end(), 0.0f);
    const float fNumber = std::max(settings_.fNumber, 0.0f);
    const bool hann = settings_.window == Window::Hann;
    for (size_t s = 0; s < shots.size(); ++s) {
        const Shot& shot = shots[s];
        const auto [from, to] = Formed(shot, first, end);
        // The transmit path does not depend on the receiving element, so it is worked out once per
        // column and shared.
        for (uint32_t c = from; c < to; ++c) {
            TransmitPositions(shot.transmit, grid_.X(c), &scratch.transmit[(c - first) * stride_]);
        }
        // Element after element, so that its samples stay in the cache for every column.
        for (uint32_t e = 0; e < geometry_.elements && from < to; ++e) {
            if (!shot.received[e]) continue;
            for (uint32_t c = from; c < to; ++c) {
                const size_t at = static_cast<size_t>(c - first) * stride_;
                const float offset = grid_.X(c) - geometry_.ElementX(e);
                // An element counts from depth 2 * fNumber * |offset| down: at fNumber 1.5, one 4
                // mm aside joins at 12 mm.
                const float aperture = 2 * fNumber * offset;
                const ColumnRows column{z_.data(), inverseZ_.data(), &scratch.transmit[at],
                                        geometry_.sampleRate / geometry_.speedOfSound};
                const ElementRun run{analytic ? nullptr : channels_->Real(s, e),
                                     analytic ? channels_->Quads(s, e) : nullptr,
                                     channels_->Last(s),
                                     offset,
                                     hann ? aperture : 0.0f,
                                     fNumber > 0 ? FirstRow(grid_, std::abs(aperture)) : 0,
                                     rows};
                DelaySum(column, run, &scratch.real[at], &scratch.imag[at]);
            }
        }
    }
    for (uint32_t c = first; c < end; ++c) {
        const float* re = &scratch.real[static_cast<size_t>(c - first) * stride_];
        const float* im = &scratch.imag[static_cast<size_t>(c - first) * stride_];
        for (uint32_t r = 0; r < rows; ++r) {
            // Blocks cover separate columns, so workers never write the same pixel. The sums are
            // not divided by the number of elements or shots.
            image.At(c, r) = analytic ? std::sqrt(re[r] * re[r] + im[r] * im[r]) : re[r];
        }
    }
}

Image Beamform(const std::vector<Shot>& shots, const Geometry& geometry, const Grid& grid,
               const BeamformSettings& settings) {
    return Beamformer(geometry, grid, settings).Rf(shots);
}

Image BeamformEnvelope(const std::vector<Shot>& shots, const Geometry& geometry, const Grid& grid,
                       const BeamformSettings& settings) {
    // The layout and transform plans are discarded after the call; keep a Beamformer for repeated
    // frames.
    return Beamformer(geometry, grid, settings).Envelope(shots);
}

}  // namespace imaging
