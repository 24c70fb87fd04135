#pragma once

#include "imaging/Grid.h"

namespace imaging {

// Envelope of each column of a radio-frequency image: the magnitude of its analytic signal
// (the column with its negative frequencies removed, by FFT).
Image Envelope(const Image& rf);

}  // namespace imaging
