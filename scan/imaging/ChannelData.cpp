#include "imaging/ChannelData.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "imaging/Fftw.h"
#include "imaging/Parallel.h"

namespace imaging {

// Per worker: the samples, their spectrum and the analytic signal.
struct ChannelData::Scratch {
    explicit Scratch(uint32_t n)
        : samples(fftwf_alloc_real(n)),
          spectrum(fftwf_alloc_complex(n)),
          analytic(fftwf_alloc_complex(n)) {}
    FftwReal samples;
    FftwComplex spectrum, analytic;
};

namespace {

void Check(const Shot& shot, size_t index, uint32_t elements) {
    if (shot.rf.size() < static_cast<size_t>(elements) * shot.samples ||
        shot.received.size() < elements) {
        throw std::invalid_argument(
            "shot " + std::to_string(index) + " holds " + std::to_string(shot.rf.size()) +
            " samples and " + std::to_string(shot.received.size()) + " flags for " +
            std::to_string(elements) + " elements of " + std::to_string(shot.samples) + " samples");
    }
}

// The transform length for n samples: the next length of factors 2, 3, 5 and 7 only, which FFTW
// transforms fast (a length with a large prime factor can take many times longer). The samples
// are padded with zeros, which also keeps the end of the record from wrapping onto its start.
uint32_t TransformLength(uint32_t n) {
    for (uint32_t length = std::max(n, 1u);; ++length) {
        uint32_t rest = length;
        for (uint32_t factor : {2u, 3u, 5u, 7u}) {
            while (rest % factor == 0) rest /= factor;
        }
        if (rest == 1) return length;
    }
}

}  // namespace

// A real-to-complex forward transform and a complex backward transform of one length.
class ChannelData::Plans {
public:
    explicit Plans(uint32_t n) : length(n) {
        Scratch scratch(n);
        const int size = static_cast<int>(n);
        std::lock_guard lock(FftwPlannerMutex());
        forward.reset(fftwf_plan_dft_r2c_1d(size, scratch.samples.get(), scratch.spectrum.get(),
                                            FFTW_ESTIMATE));
        backward.reset(fftwf_plan_dft_1d(size, scratch.spectrum.get(), scratch.analytic.get(),
                                         FFTW_BACKWARD, FFTW_ESTIMATE));
    }
    uint32_t length;
    FftwPlan forward, backward;
};

ChannelData::ChannelData() = default;
ChannelData::~ChannelData() = default;

const ChannelData::Plans& ChannelData::PlansFor(uint32_t samples) {
    const uint32_t length = TransformLength(samples);
    auto& plans = plans_[length];
    if (!plans) plans = std::make_unique<Plans>(length);
    return *plans;
}

void ChannelData::Load(const std::vector<Shot>& shots, uint32_t elements, bool analytic,
                       unsigned workers) {
    uint32_t longest = 0, transform = 0;
    for (size_t s = 0; s < shots.size(); ++s) {
        Check(shots[s], s, elements);
        longest = std::max(longest, shots[s].samples);
        transform = std::max(transform, TransformLength(shots[s].samples));
    }
    elements_ = elements;
    stride_ = longest + 3;
    samples_.resize(shots.size());
    for (size_t s = 0; s < shots.size(); ++s) samples_[s] = shots[s].samples;
    const size_t size = shots.size() * elements * stride_;
    real_.assign(size, 0.0f);
    imag_.assign(analytic ? size : 0, 0.0f);
    quads_.assign(analytic ? 4 * size : 0, 0.0f);
    std::vector<const Plans*> plans(shots.size(), nullptr);
    if (analytic) {
        for (size_t s = 0; s < shots.size(); ++s) {
            if (shots[s].samples > 0) plans[s] = &PlansFor(shots[s].samples);
        }
    }
    std::vector<std::unique_ptr<Scratch>> scratch(Workers(workers));
    const auto runs = static_cast<uint32_t>(shots.size() * elements);
    ParallelFor(runs, Workers(workers), [&](unsigned worker, uint32_t run) {
        const size_t s = run / elements;
        const uint32_t e = run % elements;
        const Shot& shot = shots[s];
        if (!shot.received[e] || shot.samples == 0) return;
        float* real = &real_[Offset(s, e) + 1];
        std::copy_n(&shot.rf[static_cast<size_t>(e) * shot.samples], shot.samples, real);
        if (!analytic) return;
        auto& mine = scratch[worker];
        if (!mine) mine = std::make_unique<Scratch>(transform);
        Hilbert(*plans[s], shot.samples, real, &imag_[Offset(s, e) + 1], *mine);
        Interleave(s, e);
    });
}

// Position i of the run: (real i, imaginary i, real i + 1, imaginary i + 1), one load for an
// interpolation.
void ChannelData::Interleave(size_t shot, uint32_t element) {
    const float* real = &real_[Offset(shot, element)];
    const float* imag = &imag_[Offset(shot, element)];
    float* quad = &quads_[4 * Offset(shot, element)];
    for (size_t i = 0; i + 1 < stride_; ++i) {
        quad[4 * i] = real[i];
        quad[4 * i + 1] = imag[i];
        quad[4 * i + 2] = real[i + 1];
        quad[4 * i + 3] = imag[i + 1];
    }
}

// The analytic signal's spectrum: DC (and Nyquist) kept, the positive frequencies doubled, the
// negative ones removed; its imaginary part, back in time, is the Hilbert transform.
void ChannelData::Hilbert(const Plans& plans, uint32_t samples, const float* real, float* imag,
                          Scratch& scratch) {
    const uint32_t n = plans.length;
    std::copy_n(real, samples, scratch.samples.get());
    std::fill(scratch.samples.get() + samples, scratch.samples.get() + n, 0.0f);
    fftwf_execute_dft_r2c(plans.forward.get(), scratch.samples.get(), scratch.spectrum.get());
    fftwf_complex* spectrum = scratch.spectrum.get();
    for (uint32_t k = 1; k < (n + 1) / 2; ++k) spectrum[k][0] *= 2, spectrum[k][1] *= 2;
    for (uint32_t k = n / 2 + 1; k < n; ++k) spectrum[k][0] = spectrum[k][1] = 0.0f;
    fftwf_execute_dft(plans.backward.get(), spectrum, scratch.analytic.get());
    const float scale = 1.0f / static_cast<float>(n);
    for (uint32_t i = 0; i < samples; ++i) imag[i] = scratch.analytic[i][1] * scale;
}

}  // namespace imaging
