/*
 * Computes the envelope column by column with one pair of in-place FFT plans, made once under the
 * shared planner lock and reused for each column.
 */
#include "imaging/Envelope.h"

#include <cmath>

#include "imaging/Fftw.h"

namespace imaging {

std::mutex& FftwPlannerMutex() {
    static std::mutex mutex;
    return mutex;
}

Image Envelope(const Image& rf) {
    const uint32_t n = rf.grid.rows;
    Image envelope{rf.grid, std::vector<float>(rf.values.size(), 0.0f)};
    if (n == 0) return envelope;
    FftwComplex data(fftwf_alloc_complex(n));
    FftwPlan forward, backward;
    {
        // The lock must end with this block: the plans' deleters take the same non-recursive mutex
        // when the function returns.
        std::lock_guard lock(FftwPlannerMutex());
        forward.reset(fftwf_plan_dft_1d(static_cast<int>(n), data.get(), data.get(), FFTW_FORWARD,
                                        FFTW_ESTIMATE));
        backward.reset(fftwf_plan_dft_1d(static_cast<int>(n), data.get(), data.get(), FFTW_BACKWARD,
                                         FFTW_ESTIMATE));
    }
    // Analytic signal: keep DC (and Nyquist), double the positive frequencies, drop the rest.
    const uint32_t half = (n + 1) / 2;
    for (uint32_t column = 0; column < rf.grid.columns; ++column) {
        for (uint32_t i = 0; i < n; ++i) {
            data[i][0] = rf.At(column, i);
            data[i][1] = 0.0f;
        }
        fftwf_execute(forward.get());
        // For n = 8 this doubles bins 1 to 3, keeps 0 and 4, and the next loop clears 5 to 7; for
        // n = 7 it doubles 1 to 3 and clears 4 to 6.
        for (uint32_t i = 1; i < half; ++i) {
            data[i][0] *= 2, data[i][1] *= 2;
        }
        for (uint32_t i = n / 2 + 1; i < n; ++i) data[i][0] = data[i][1] = 0.0f;
        fftwf_execute(backward.get());
        for (uint32_t i = 0; i < n; ++i) {
            // FFTW's transforms are unnormalised, so a forward and backward pair scales by n.
            envelope.At(column, i) = std::hypot(data[i][0], data[i][1]) / static_cast<float>(n);
        }
    }
    return envelope;
}

}  // namespace imaging
