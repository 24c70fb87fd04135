// The live controls: checked, merged, and the TGC curve they make.
#include "LiveSettings.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace {

constexpr float MIN_DEPTH = 5.0f, MAX_DEPTH = 200.0f;  // mm, as `acquire --depth`
constexpr unsigned MAX_ANGLES = 256;
constexpr float MAX_STEERING = 30.0f;  // degrees
constexpr float TGC_RANGE_DB = 40.0f;  // the front end's attenuation at the curve's value 0
constexpr float TGC_STEP = 1e-6f;      // the FPGA steps the curve once per microsecond
constexpr size_t TGC_SAMPLES = 1022;

float Number(const nlohmann::json& value, const char* name, float min, float max) {
    // Compared as double, before narrowing: 200.000001 would round to 200 as a float and slip
    // through. The negated comparisons also refuse NaN.
    if (!value.is_number() || !(value.get<double>() >= min) || !(value.get<double>() <= max)) {
        throw std::invalid_argument(fmt::format("{}: '{}' is not a number from {:g} to {:g}", name,
                                                value.dump(), min, max));
    }
    return value.get<float>();
}

}  // namespace

// Changes a copy, field by field, and returns it only when the whole request is good: one bad
// field discards the others too.
LiveSettings Merge(const LiveSettings& settings, const nlohmann::json& request,
                   ostrel::scan::WaveKind kind) {
    if (!request.is_object()) throw std::invalid_argument("the settings must be a JSON object");
    LiveSettings merged = settings;
    for (const auto& [name, value] : request.items()) {
        if (name == "depth") {
            merged.depth = Number(value, "depth", MIN_DEPTH, MAX_DEPTH);
        } else if (name == "angles" || name == "maxAngle") {
            if (kind == ostrel::scan::WaveKind::Focused) {
                throw std::invalid_argument(name + ": does not apply to focused lines");
            }
            if (name == "angles") {
                const float angles = Number(value, "angles", 1, MAX_ANGLES);
                // 5.0 passes and 5.5 does not, as it truncates to 5. The range check comes first,
                // so the cast cannot overflow, and whole numbers up to 256 are exact in a float.
                if (angles != static_cast<float>(static_cast<unsigned>(angles))) {
                    throw std::invalid_argument("angles: '" + value.dump() +
                                                "' is not a whole number");
                }
                merged.angles = static_cast<unsigned>(angles);
            } else {
                merged.maxAngle = Number(value, "maxAngle", 0, MAX_STEERING);
            }
        } else if (name == "tgc") {
            if (!value.is_array() || value.size() != LiveSettings::TGC_POINTS) {
                throw std::invalid_argument("tgc: four gains in dB, from -40 to 0");
            }
            for (size_t i = 0; i < LiveSettings::TGC_POINTS; ++i)
                merged.tgc[i] = Number(value[i], "tgc", -TGC_RANGE_DB, 0);
        } else if (name == "frozen") {
            if (!value.is_boolean()) throw std::invalid_argument("frozen: true or false");
            merged.frozen = value.get<bool>();
        } else {
            throw std::invalid_argument("unknown setting '" + name +
                                        "'; the settings are depth, angles, maxAngle, tgc, frozen");
        }
    }
    return merged;
}

nlohmann::json ToJson(const LiveSettings& settings) {
    return {{"depth", settings.depth},
            {"angles", settings.angles},
            {"maxAngle", settings.maxAngle},
            {"tgc", settings.tgc},
            {"frozen", settings.frozen}};
}

// Interpolates the four gains in dB over the receive, then maps them to the board's scale. A
// receive of no length gives an empty curve and so never divides by zero.
std::vector<float> TgcCurve(const LiveSettings& settings, float seconds) {
    std::vector<float> curve;
    const float last = static_cast<float>(LiveSettings::TGC_POINTS - 1);
    // Whole microseconds the receive lasts (a thousandth of a step's rounding aside).
    const auto steps = static_cast<size_t>(std::max(0.0f, std::ceil(seconds / TGC_STEP - 1e-3f)));
    // A receive longer than 1022 microseconds gets only the beginning of its curve, since
    // positions still scale with the full length: at 2000 microseconds the last value lies at
    // position 1.53 of 3.
    for (size_t i = 0; i < std::min(steps, TGC_SAMPLES); ++i) {
        const float t = static_cast<float>(i) * TGC_STEP;
        // In a 60 microsecond receive, step 30 lies at position 1.5, halfway between points 1 and
        // 2. With the default gains that is -10 dB, and the value pushed is 1 - 10/40 = 0.75.
        const float position = std::min(t / seconds * last, last);
        // Stops at point 2 so that below + 1 stays inside the array; position 3 then comes out as
        // point 2 with a fraction of 1.
        const size_t below = std::min(static_cast<size_t>(position), LiveSettings::TGC_POINTS - 2);
        const float fraction = position - static_cast<float>(below);
        const float db =
            settings.tgc[below] + fraction * (settings.tgc[below + 1] - settings.tgc[below]);
        curve.push_back(1.0f + db / TGC_RANGE_DB);
    }
    return curve;
}
