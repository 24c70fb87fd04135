// Built with -O3 and without errno or trapping floating point (see CMakeLists.txt), so the plain
// loops below vectorise; each has a form for processors with AVX2 and FMA, chosen at run time.
#include "imaging/DelaySum.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>

namespace imaging {

namespace {

// (pi / 2)^2 and the Taylor coefficients of cos to the 8th power.
constexpr float QUARTER_PI2 = 2.4674011f;
constexpr float C2 = -0.5f, C4 = 1.0f / 24, C6 = -1.0f / 720, C8 = 1.0f / 40320;

// The Hann window 0.5 + 0.5 cos(pi u) = cos^2(pi u / 2) for |u| <= 1, with the cosine as its
// Taylor polynomial (error below 3e-5 on [0, pi / 2]).
__attribute__((always_inline)) inline float Hann(float u) {
    const float x2 = std::min(u * u, 1.0f) * QUARTER_PI2;
    const float c = 1.0f + x2 * (C2 + x2 * (C4 + x2 * (C6 + x2 * C8)));
    return c * c;
}

// Read position of row r, clamped into the run.
inline float Position(const ColumnRows& c, const ElementRun& e, uint32_t r) {
    const float position =
        c.transmit[r] + std::sqrt(e.offset * e.offset + c.z[r] * c.z[r]) * c.rate;
    return std::min(std::max(0.0f, position), e.last);
}

void SumAnalyticRows(const ColumnRows& c, const ElementRun& e, uint32_t from, uint32_t to,
                     float* sumRe, float* sumIm) {
    for (uint32_t r = from; r < to; ++r) {
        const float position = Position(c, e, r);
        const int i = static_cast<int>(position);
        const float f = position - static_cast<float>(i);
        const float w = Hann(e.aperture * c.inverseZ[r]);
        const float* q = &e.quads[4 * i];
        sumRe[r] += w * (q[0] + (q[2] - q[0]) * f);
        sumIm[r] += w * (q[1] + (q[3] - q[1]) * f);
    }
}

__attribute__((target("avx2,fma"))) __m256 HannAvx2(__m256 u) {
    const __m256 x2 = _mm256_mul_ps(_mm256_min_ps(_mm256_mul_ps(u, u), _mm256_set1_ps(1.0f)),
                                    _mm256_set1_ps(QUARTER_PI2));
    __m256 c = _mm256_fmadd_ps(x2, _mm256_set1_ps(C8), _mm256_set1_ps(C6));
    c = _mm256_fmadd_ps(x2, c, _mm256_set1_ps(C4));
    c = _mm256_fmadd_ps(x2, c, _mm256_set1_ps(C2));
    c = _mm256_fmadd_ps(x2, c, _mm256_set1_ps(1.0f));
    return _mm256_mul_ps(c, c);
}

// Eight rows at a time, the last step past `to` when the rows do not fill it: eight 16-byte
// loads, transposed into the real and imaginary parts at both neighbours.
__attribute__((target("avx2,fma"))) void SumAnalyticAvx2(const ColumnRows& c, const ElementRun& e,
                                                         float* sumRe, float* sumIm) {
    const __m256 offset2 = _mm256_set1_ps(e.offset * e.offset);
    const __m256 rate = _mm256_set1_ps(c.rate), last = _mm256_set1_ps(e.last);
    const __m256 aperture = _mm256_set1_ps(e.aperture), zero = _mm256_setzero_ps();
    alignas(32) int index[8];
    for (uint32_t r = e.from; r < e.to; r += 8) {
        const __m256 z = _mm256_loadu_ps(c.z + r);
        const __m256 way = _mm256_sqrt_ps(_mm256_fmadd_ps(z, z, offset2));
        __m256 position = _mm256_fmadd_ps(way, rate, _mm256_loadu_ps(c.transmit + r));
        position = _mm256_min_ps(_mm256_max_ps(position, zero), last);
        const __m256i i = _mm256_cvttps_epi32(position);
        const __m256 f = _mm256_sub_ps(position, _mm256_cvtepi32_ps(i));
        _mm256_store_si256(reinterpret_cast<__m256i*>(index), i);
        const auto quad = [&](int k) { return _mm_loadu_ps(e.quads + 4 * index[k]); };
        const __m256 a0 = _mm256_set_m128(quad(4), quad(0)), a1 = _mm256_set_m128(quad(5), quad(1));
        const __m256 a2 = _mm256_set_m128(quad(6), quad(2)), a3 = _mm256_set_m128(quad(7), quad(3));
        const __m256 t0 = _mm256_unpacklo_ps(a0, a1), t1 = _mm256_unpackhi_ps(a0, a1);
        const __m256 t2 = _mm256_unpacklo_ps(a2, a3), t3 = _mm256_unpackhi_ps(a2, a3);
        const __m256 re0 = _mm256_shuffle_ps(t0, t2, 0x44), im0 = _mm256_shuffle_ps(t0, t2, 0xEE);
        const __m256 re1 = _mm256_shuffle_ps(t1, t3, 0x44), im1 = _mm256_shuffle_ps(t1, t3, 0xEE);
        const __m256 w = HannAvx2(_mm256_mul_ps(aperture, _mm256_loadu_ps(c.inverseZ + r)));
        const __m256 re = _mm256_fmadd_ps(_mm256_sub_ps(re1, re0), f, re0);
        const __m256 im = _mm256_fmadd_ps(_mm256_sub_ps(im1, im0), f, im0);
        _mm256_storeu_ps(sumRe + r, _mm256_fmadd_ps(w, re, _mm256_loadu_ps(sumRe + r)));
        _mm256_storeu_ps(sumIm + r, _mm256_fmadd_ps(w, im, _mm256_loadu_ps(sumIm + r)));
    }
}

// The radio-frequency loop, left to the vectoriser: inlined into one function built for AVX2 and
// FMA and one for any x86-64 (resolved by hand: the sanitizers cannot run an ifunc resolver).
__attribute__((always_inline)) inline void SumRealRows(const ColumnRows& c, const ElementRun& e,
                                                       float* __restrict sumRe) {
    const float* __restrict z = c.z;
    const float* __restrict inverseZ = c.inverseZ;
    const float* __restrict transmit = c.transmit;
    const float* __restrict re = e.real;
    const float offset2 = e.offset * e.offset;
    for (uint32_t r = e.from; r < e.to; ++r) {
        float position = transmit[r] + std::sqrt(offset2 + z[r] * z[r]) * c.rate;
        position = std::min(std::max(0.0f, position), e.last);
        const int i = static_cast<int>(position);
        const float f = position - static_cast<float>(i);
        const float w = Hann(e.aperture * inverseZ[r]);
        sumRe[r] += w * (re[i] + (re[i + 1] - re[i]) * f);
    }
}

__attribute__((target("avx2,fma"))) void SumRealAvx2(const ColumnRows& c, const ElementRun& e,
                                                     float* sumRe) {
    SumRealRows(c, e, sumRe);
}

void SumReal(const ColumnRows& c, const ElementRun& e, float* sumRe) {
    SumRealRows(c, e, sumRe);
}

bool HasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return has;
}

}  // namespace

void DelaySum(const ColumnRows& c, const ElementRun& e, float* real, float* imag) {
    if (e.quads == nullptr) {
        HasAvx2() ? SumRealAvx2(c, e, real) : SumReal(c, e, real);
    } else if (HasAvx2()) {
        SumAnalyticAvx2(c, e, real, imag);
    } else {
        SumAnalyticRows(c, e, e.from, e.to, real, imag);
    }
}

}  // namespace imaging
