#pragma once

// The inner loop of the delay-and-sum: one element's contribution to one image column, row
// after row. Every row reads the element's run at
//   position = transmit[row] + sqrt(offset^2 + z[row]^2) * rate
// (transmit[row]: the transmit time plus the pulse lag less the start of the recording, and the
// run's leading zero, all in samples; rate: samples per metre of the way back), interpolates
// linearly and adds the sample weighted by the receive window. No branches and no calls per
// row: the radio-frequency loop is left to the compiler's vectoriser; the analytic loop reads
// each row's four values (real and imaginary parts at both neighbours) with one load and is
// written with AVX2 for the processors that have it, eight rows at a time.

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
    const float* real;   // radio-frequency sums: the samples
    const float* quads;  // analytic sums: per position real, imaginary, next real, next imaginary
    float last;          // read positions are clamped to [0, last]
    float offset;        // x of the column less x of the element, metres
    // 2 F# x offset: the window's argument is aperture / z; 0: no window (weight 1).
    float aperture;
    uint32_t from, to;  // rows in the element's receive aperture
};

// Rows past `to` that DelaySum may compute and add to (its vectorised loop runs in whole steps of
// eight rows): every array of ColumnRows and the sums must hold them.
constexpr uint32_t DELAY_SUM_OVERRUN = 8;

// Adds the element's samples to `real` (and, analytic, to `imag`), rows [from, to), and
// possibly up to DELAY_SUM_OVERRUN rows past `to`.
void DelaySum(const ColumnRows& column, const ElementRun& element, float* real, float* imag);

}  // namespace imaging
