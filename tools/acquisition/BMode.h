#pragma once

// A frame of echo data made into a B-mode picture: shots for the beamformer, delay-and-sum,
// envelope, log compression.

#include <cstdint>
#include <vector>

#include "acquisition/Sequence.h"
#include "imaging/Acquisition.h"
#include "imaging/Display.h"
#include "imaging/Grid.h"

namespace acquisition {

// The beamformer's view of the probe and the samples of a sequence.
imaging::Geometry GeometryOf(const Sequence& sequence);

// The shots of one frame (`rows`: the frame's receives in sequence order).
std::vector<imaging::Shot> ShotsOf(const Sequence& sequence, const int16_t* rows);

// The image grid: the array's width (plane waves) or its lines (focused), from 1 mm down to the
// depth, an eighth of a wavelength apart.
imaging::Grid GridOf(const Sequence& sequence);

// Envelope image of a frame.
imaging::Image EnvelopeOf(const Sequence& sequence, const int16_t* rows);

// The picture: 0.1 mm pixels, `dynamicRange` dB from black to white.
imaging::Picture PictureOf(const imaging::Image& envelope, float dynamicRange);

}  // namespace acquisition
