#pragma once

// What the page changes while the board acquires: the sequence's depth and angles, the TGC
// curve, and whether the acquisition runs. (Dynamic range and gain are the page's own: they only
// map the image's levels to grey.)

#include <array>
#include <nlohmann/json.hpp>

#include "ostrel/scan/Sequence.h"

struct LiveSettings {
    float depth = 42.0f;  // mm
    unsigned angles = 5;  // plane or diverging waves
    float maxAngle = 10.0f;
    // Gain in dB at the start of the receive, a third and two thirds through it, and at its end;
    // the curve runs straight between them. -40 dB is the front end's full attenuation, 0 none.
    static constexpr size_t TGC_POINTS = 4;
    std::array<float, TGC_POINTS> tgc = {-20.0f, -40.0f / 3, -20.0f / 3, 0.0f};
    bool frozen = false;

    bool operator==(const LiveSettings&) const = default;
    // The same sequence: only the TGC or freezing differ.
    bool SameSequence(const LiveSettings& other) const {
        return depth == other.depth && angles == other.angles && maxAngle == other.maxAngle;
    }
};

// `settings` with the fields `request` names replaced ("depth", "angles", "maxAngle", "tgc",
// "frozen"); std::invalid_argument naming the field and what it accepts for a value out of
// range, of the wrong type or an unknown field. `kind` refuses angles for focused lines.
LiveSettings Merge(const LiveSettings& settings, const nlohmann::json& request,
                   ostrel::scan::WaveKind kind);

nlohmann::json ToJson(const LiveSettings& settings);

// The board's TGC curve for `settings` over a receive of `seconds`: one value per microsecond
// (at most 1022), 1 for no attenuation down to 0 for the full 40 dB.
std::vector<float> TgcCurve(const LiveSettings& settings, float seconds);
