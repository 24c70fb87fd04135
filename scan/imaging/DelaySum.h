#pragma once

// The inner loop of the delay-and-sum: one element's contribution to one image column, row
// after row. Every row reads the element's run at
//   position = transmit[row] + sqrt(offset^2 + z[row]^2) * rate
// (transmit[row]: the transmit time plus the pulse lag less the start of the recording, and the
// run's leading zero, all in samples; rate: samples per metre of the way back), interpolates
// linearly and adds the sample weighted by the receive window. The loops carry no branches and
// no calls, so the compiler vectorises them (gathers for the reads).

#include <cstdint>

namespace imaging {

// The column's rows: depths, their reciprocals (0 at z <= 0) and transmit positions.
struct ColumnRows {
    const float* z;
    const float* inverseZ;
    const float* transmit;
    float rate;
};

// One element seen from the column.
struct ElementRun {
    const float* real;
    const float* imag;  // null for radio-frequency sums
    float last;         // read positions are clamped to [0, last]
    float offset;       // x of the column less x of the element, metres
    // 2 F# x offset: the window's argument is aperture / z; 0: no window (weight 1).
    float aperture;
    uint32_t from, to;  // rows in the element's receive aperture
};

// Adds the element's samples to `real` (and, with an imaginary part, to `imag`), rows
// [from, to).
void DelaySum(const ColumnRows& column, const ElementRun& element, float* real, float* imag);

}  // namespace imaging
