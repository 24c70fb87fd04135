#include "imaging/Envelope.h"

#include <fftw3.h>

#include <cmath>
#include <complex>
#include <memory>
#include <mutex>

namespace imaging {

namespace {

// FFTW's planner is not thread-safe: plans are made one at a time.
std::mutex plannerMutex;

struct FftwFree {
    void operator()(void* p) const { fftwf_free(p); }
};
struct PlanDestroy {
    void operator()(fftwf_plan p) const {
        std::lock_guard lock(plannerMutex);
        fftwf_destroy_plan(p);
    }
};
using Buffer = std::unique_ptr<fftwf_complex[], FftwFree>;
using Plan = std::unique_ptr<std::remove_pointer_t<fftwf_plan>, PlanDestroy>;

}  // namespace

Image Envelope(const Image& rf) {
    const uint32_t n = rf.grid.rows;
    Image envelope{rf.grid, std::vector<float>(rf.values.size(), 0.0f)};
    if (n == 0) return envelope;
    Buffer data(fftwf_alloc_complex(n));
    Plan forward, backward;
    {
        std::lock_guard lock(plannerMutex);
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
        for (uint32_t i = 1; i < half; ++i) {
            data[i][0] *= 2, data[i][1] *= 2;
        }
        for (uint32_t i = n / 2 + 1; i < n; ++i) data[i][0] = data[i][1] = 0.0f;
        fftwf_execute(backward.get());
        for (uint32_t i = 0; i < n; ++i) {
            envelope.At(column, i) = std::hypot(data[i][0], data[i][1]) / static_cast<float>(n);
        }
    }
    return envelope;
}

}  // namespace imaging
