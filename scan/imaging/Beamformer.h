#pragma once

// Delay-and-sum: each image point sums, over the elements of its receive aperture, the sample
// at which its own echo arrives (transmit time to the point plus the way back to the element),
// and the shots' sums add coherently (compounding over plane-wave angles).

#include <vector>

#include "imaging/Acquisition.h"
#include "imaging/Grid.h"

namespace imaging {

struct BeamformSettings {
    // Receive aperture grows with depth: elements within z / (2 fNumber) of the point, weighted
    // by a Hann window across that width. 0: every element, unweighted.
    float fNumber = 1.5f;
    unsigned threads = 2;
};

// Radio-frequency image (signed, before envelope detection) on `grid`.
Image Beamform(const std::vector<Shot>& shots, const Geometry& geometry, const Grid& grid,
               const BeamformSettings& settings = {});

}  // namespace imaging
