#pragma once

// Echo data laid out for the delay-and-sum: each received element's samples as one run of
// floats with a zero before the first sample and two after the last, so that a read position
// clamped to [0, samples + 1] and its right neighbour always lie inside the run, and positions
// outside the recording read zeros. With `analytic`, each run also has its imaginary part: the
// Hilbert transform of the samples (FFT, negative frequencies removed), so that the sum's
// magnitude is the envelope whatever the image's axial spacing.

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "imaging/Acquisition.h"

namespace imaging {

class ChannelData {
public:
    ChannelData();
    ~ChannelData();
    ChannelData(const ChannelData&) = delete;
    ChannelData& operator=(const ChannelData&) = delete;

    // std::invalid_argument when a shot holds fewer samples or flags than its elements need.
    void Load(const std::vector<Shot>& shots, uint32_t elements, bool analytic, unsigned workers);

    // Run of `element` of shot `shot`: index 1 holds sample 0.
    const float* Real(size_t shot, uint32_t element) const { return &real_[Offset(shot, element)]; }
    // Analytic runs as the delay-and-sum reads them: position i holds real and imaginary parts of
    // positions i and i + 1.
    const float* Quads(size_t shot, uint32_t element) const {
        return &quads_[4 * Offset(shot, element)];
    }
    bool Analytic() const { return !quads_.empty(); }
    // The last read position of a shot's runs: the second zero after its last sample.
    float Last(size_t shot) const { return static_cast<float>(samples_[shot] + 1); }

private:
    class Plans;
    struct Scratch;
    size_t Offset(size_t shot, uint32_t element) const {
        return (shot * elements_ + element) * stride_;
    }
    static void Hilbert(const Plans& plans, uint32_t samples, const float* real, float* imag,
                        Scratch& scratch);
    const Plans& PlansFor(uint32_t samples);
    void Interleave(size_t shot, uint32_t element);

    uint32_t elements_ = 0;
    size_t stride_ = 0;
    std::vector<uint32_t> samples_;
    std::vector<float> real_, imag_, quads_;
    std::map<uint32_t, std::unique_ptr<Plans>> plans_;  // by transform length
};

}  // namespace imaging
