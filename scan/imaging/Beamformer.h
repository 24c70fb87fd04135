#pragma once

// Delay-and-sum: each image point sums, over the elements of its receive aperture, the sample
// at which its own echo arrives (transmit time to the point plus the way back to the element),
// and the shots' sums add coherently (compounding over plane-wave angles or diverging waves).
// Focused lines (a transmit with a column) form only their own column.

#include <memory>
#include <vector>

#include "imaging/Acquisition.h"
#include "imaging/Grid.h"

namespace imaging {

// Receive apodization across the aperture: the Hann window (low side lobes, a main lobe
// 2.0 lambda F# wide at -6 dB) or none (boxcar: 1.2 lambda F#, side lobes at -13 dB).
enum class Window { Hann, Boxcar };

struct BeamformSettings {
    // Receive aperture grows with depth: elements within z / (2 fNumber) of the point, weighted
    // by `window` across that width. 0: every element, unweighted.
    float fNumber = 1.5f;
    Window window = Window::Hann;
    unsigned threads = 0;  // 0: one per hardware thread
};

class ChannelData;

// A beamformer for one probe and one grid: the depths, the receive apertures and the scratch
// space are laid out once and reused for every frame. One frame at a time: Envelope and Rf
// reuse its buffers (use one beamformer per thread that forms frames).
class Beamformer {
public:
    Beamformer(const Geometry& geometry, const Grid& grid, const BeamformSettings& settings = {});
    ~Beamformer();
    Beamformer(const Beamformer&) = delete;
    Beamformer& operator=(const Beamformer&) = delete;

    // Envelope image: the magnitude of the delay-and-sum of the analytic channel data (the
    // samples with their Hilbert transform). Needs no axial sampling finer than the pulse.
    // std::invalid_argument when a shot holds fewer samples or flags than the probe's elements.
    Image Envelope(const std::vector<Shot>& shots);
    // Radio-frequency image (signed, before envelope detection): the delay-and-sum of the
    // samples as recorded.
    Image Rf(const std::vector<Shot>& shots);

private:
    struct Block;
    Image Form(const std::vector<Shot>& shots, bool analytic);
    void FormBlock(const std::vector<Shot>& shots, uint32_t block, Block& scratch,
                   Image& image) const;
    void TransmitPositions(const Transmit& transmit, float x, float* out) const;

    Geometry geometry_;
    Grid grid_;
    BeamformSettings settings_;
    unsigned workers_;
    uint32_t stride_;  // rows laid out per column, with room past the last
    std::vector<float> z_, inverseZ_;
    std::unique_ptr<ChannelData> channels_;
};

// Radio-frequency image on `grid` (a Beamformer used once).
Image Beamform(const std::vector<Shot>& shots, const Geometry& geometry, const Grid& grid,
               const BeamformSettings& settings = {});

// Envelope image on `grid` (a Beamformer used once).
Image BeamformEnvelope(const std::vector<Shot>& shots, const Geometry& geometry, const Grid& grid,
                       const BeamformSettings& settings = {});

}  // namespace imaging
