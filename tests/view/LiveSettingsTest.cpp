// The live controls: what a request may change, and the TGC curve the board gets.
#include <gtest/gtest.h>

#include "LiveSettings.h"

namespace {

using ostrel::scan::WaveKind;

TEST(LiveSettingsTest, MergesTheFieldsNamed) {
    const LiveSettings merged =
        Merge({}, {{"depth", 30}, {"tgc", {-40, -30, -10, 0}}, {"frozen", true}}, WaveKind::Plane);
    EXPECT_EQ(merged.depth, 30.0f);
    EXPECT_EQ(merged.angles, 5u);  // untouched
    EXPECT_EQ(merged.tgc, (std::array<float, 4>{-40, -30, -10, 0}));
    EXPECT_TRUE(merged.frozen);
    EXPECT_TRUE(merged.SameSequence(Merge({}, {{"depth", 30}}, WaveKind::Plane)));
    EXPECT_FALSE(merged.SameSequence(LiveSettings{}));
}

TEST(LiveSettingsTest, RefusesWhatTheBoardCannotTake) {
    const struct {
        nlohmann::json request;
        WaveKind kind;
        const char* message;
    } cases[] = {
        {{{"depth", 4}}, WaveKind::Plane, "depth: '4' is not a number from 5 to 200"},
        {{{"depth", "deep"}}, WaveKind::Plane, "depth: '\"deep\"' is not a number from 5 to 200"},
        {{{"angles", 2.5}}, WaveKind::Plane, "angles: '2.5' is not a whole number"},
        {{{"angles", 0}}, WaveKind::Plane, "angles: '0' is not a number from 1 to 256"},
        {{{"angles", 3}}, WaveKind::Focused, "angles: does not apply to focused lines"},
        {{{"maxAngle", 31}}, WaveKind::Plane, "maxAngle: '31' is not a number from 0 to 30"},
        {{{"tgc", {0, 0, 0}}}, WaveKind::Plane, "tgc: four gains in dB, from -40 to 0"},
        {{{"tgc", {0, 0, 0, 1}}}, WaveKind::Plane, "tgc: '1' is not a number from -40 to 0"},
        {{{"frozen", 1}}, WaveKind::Plane, "frozen: true or false"},
        {{{"gain", 3}},
         WaveKind::Plane,
         "unknown setting 'gain'; the settings are depth, angles, maxAngle, tgc, frozen"},
        {nlohmann::json::array(), WaveKind::Plane, "the settings must be a JSON object"},
    };
    for (const auto& c : cases) {
        try {
            Merge({}, c.request, c.kind);
            ADD_FAILURE() << c.request.dump() << " was taken";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

// The default points make the scan library's own curve: -20 dB at the trigger rising straight to
// 0 dB at the receive's end, one value per microsecond.
TEST(LiveSettingsTest, TgcCurveRunsStraightBetweenItsPoints) {
    const std::vector<float> curve = TgcCurve({}, 60e-6f);
    ASSERT_EQ(curve.size(), 60u);
    EXPECT_FLOAT_EQ(curve.front(), 0.5f);  // -20 dB of the front end's 40
    EXPECT_NEAR(curve.back(), 1.0f - 0.5f / 60, 1e-4f);
    for (size_t i = 0; i < curve.size(); ++i)
        EXPECT_NEAR(curve[i], 0.5f + 0.5f * static_cast<float>(i) / 60, 1e-4f) << i;

    LiveSettings bent;
    bent.tgc = {-40, 0, 0, -40};
    const std::vector<float> shaped = TgcCurve(bent, 90e-6f);
    EXPECT_FLOAT_EQ(shaped[0], 0.0f);
    EXPECT_FLOAT_EQ(shaped[15], 0.5f);  // half way to the first third
    EXPECT_FLOAT_EQ(shaped[45], 1.0f);
    EXPECT_NEAR(shaped[89], 1.0f / 30, 1e-4f);
    EXPECT_EQ(TgcCurve({}, 5e-3f).size(), 1022u);  // the board holds no more
}

}  // namespace
