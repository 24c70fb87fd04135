// Built with -O3 and without errno or trapping floating point (see CMakeLists.txt), so the loops
// below vectorise; each is cloned for processors with AVX2 and FMA and picked at load time.
#include "imaging/DelaySum.h"

#include <algorithm>
#include <cmath>

namespace imaging {

namespace {

// The Hann window 0.5 + 0.5 cos(pi u) = cos^2(pi u / 2) for |u| <= 1, with the cosine as its
// Taylor polynomial to the 8th power (error below 3e-5 on [0, pi / 2]).
inline float Hann(float u) {
    const float x2 = std::min(u * u, 1.0f) * 2.4674011f;  // (pi u / 2)^2
    const float c =
        1.0f + x2 * (-0.5f + x2 * (1.0f / 24 + x2 * (-1.0f / 720 + x2 * (1.0f / 40320))));
    return c * c;
}

__attribute__((target_clones("arch=x86-64-v3", "default"))) void SumAnalytic(
    const float* __restrict z, const float* __restrict inverseZ, const float* __restrict transmit,
    float rate, const float* __restrict re, const float* __restrict im, float last, float offset,
    float aperture, uint32_t from, uint32_t to, float* __restrict sumRe, float* __restrict sumIm) {
    const float offset2 = offset * offset;
    for (uint32_t r = from; r < to; ++r) {
        float position = transmit[r] + std::sqrt(offset2 + z[r] * z[r]) * rate;
        position = std::min(std::max(0.0f, position), last);
        const int i = static_cast<int>(position);
        const float f = position - static_cast<float>(i);
        const float w = Hann(aperture * inverseZ[r]);
        sumRe[r] += w * (re[i] + (re[i + 1] - re[i]) * f);
        sumIm[r] += w * (im[i] + (im[i + 1] - im[i]) * f);
    }
}

__attribute__((target_clones("arch=x86-64-v3", "default"))) void SumReal(
    const float* __restrict z, const float* __restrict inverseZ, const float* __restrict transmit,
    float rate, const float* __restrict re, float last, float offset, float aperture, uint32_t from,
    uint32_t to, float* __restrict sumRe) {
    const float offset2 = offset * offset;
    for (uint32_t r = from; r < to; ++r) {
        float position = transmit[r] + std::sqrt(offset2 + z[r] * z[r]) * rate;
        position = std::min(std::max(0.0f, position), last);
        const int i = static_cast<int>(position);
        const float f = position - static_cast<float>(i);
        const float w = Hann(aperture * inverseZ[r]);
        sumRe[r] += w * (re[i] + (re[i + 1] - re[i]) * f);
    }
}

}  // namespace

void DelaySum(const ColumnRows& c, const ElementRun& e, float* real, float* imag) {
    if (e.imag != nullptr) {
        SumAnalytic(c.z, c.inverseZ, c.transmit, c.rate, e.real, e.imag, e.last, e.offset,
                    e.aperture, e.from, e.to, real, imag);
    } else {
        SumReal(c.z, c.inverseZ, c.transmit, c.rate, e.real, e.last, e.offset, e.aperture, e.from,
                e.to, real);
    }
}

}  // namespace imaging
