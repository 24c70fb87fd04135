// Frames encoded for the page.
#include "ImageEncoding.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "ostrel/scan/Sequence.h"

// The page gets an image relative to its own peak, followed by one firing's raw samples.
// EncodeLevels makes the image bytes, EncodeFrame joins the two parts into one body, and Describe
// gives the dimensions and scales to read them by.
std::vector<uint8_t> EncodeLevels(const std::vector<float>& envelope) {
    const float peak =
        envelope.empty() ? 0.0f : *std::max_element(envelope.begin(), envelope.end());
    std::vector<uint8_t> levels(envelope.size(), UINT8_MAX);
    // Written as a negation so that a NaN peak also ends here, with every level at 255.
    if (!(peak > 0)) return levels;
    // 20 log10(v / peak) dB, in steps of LEVEL_STEP_DB below 0.
    const float scale = -20.0f / LEVEL_STEP_DB;
    for (size_t i = 0; i < envelope.size(); ++i) {
        const float value = envelope[i] / peak;
        // Half the peak gives -40 * -0.301 = 12.04, so level 12, about 6 dB down. Zero and below
        // have no logarithm and go straight to 255.
        const float steps = value > 0 ? scale * std::log10(value) : float{UINT8_MAX};
        // Without the clamp 256 would wrap to 0, the level of the peak.
        levels[i] = static_cast<uint8_t>(std::clamp(std::lround(steps), 0L, long{UINT8_MAX}));
    }
    return levels;
}

nlohmann::json Describe(const LiveFrame& frame, uint32_t firing) {
    return {{"index", frame.index},
            {"title", frame.title},
            {"width", frame.width},
            {"height", frame.height},
            {"x0", frame.x0},
            {"z0", frame.z0},
            {"pixel", frame.pixel},
            {"levelStep", LEVEL_STEP_DB},
            {"firing", firing},
            {"firings", frame.firings},
            {"samples", frame.samples},
            {"channels", ostrel::scan::CHANNELS},
            {"sampleRate", frame.sampleRate},
            {"beamformMs", frame.beamformMs}};
}

std::string EncodeFrame(const LiveFrame& frame, uint32_t firing) {
    if (firing >= frame.firings) {
        throw std::out_of_range("firing " + std::to_string(firing) + " of a frame of " +
                                std::to_string(frame.firings));
    }
    const size_t values = size_t{frame.samples} * ostrel::scan::CHANNELS;
    std::string body(frame.image.begin(), frame.image.end());
    // Firings lie one after another: with 1000 samples on 32 channels, firing 2 starts at value
    // 64000.
    const int16_t* first = frame.rows->data() + firing * values;
    // x86 and the page's typed arrays are both little endian: the samples go as they lie.
    body.append(reinterpret_cast<const char*>(first), values * sizeof(int16_t));
    return body;
}
