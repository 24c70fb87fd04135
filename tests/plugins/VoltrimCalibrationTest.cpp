// The nominal calibration tables and the position lookup of the potentiometer-set supply.

#include <gtest/gtest.h>

#include "hv/VoltrimCalibration.h"

using Voltrim::HVM_TABLE;
using Voltrim::HVP_TABLE;
using Voltrim::Lookup;

TEST(VoltrimTables, PassThroughEveryAnchor) {
    const std::pair<size_t, double> hvp[] = {
        {0, 2.62}, {100, 45.77}, {256, 67.01}, {512, 78.23}, {1023, 85.44}};
    const std::pair<size_t, double> hvm[] = {{0, 2.68},    {1, 2.72},    {2, 2.72},   {3, 2.65},
                                             {4, 2.93},    {5, 3.83},    {100, 46.4}, {256, 67.44},
                                             {512, 78.77}, {1023, 85.97}};
    for (auto [position, volts] : hvp) EXPECT_EQ(HVP_TABLE[position], volts) << position;
    for (auto [position, volts] : hvm) EXPECT_EQ(HVM_TABLE[position], volts) << position;
}

TEST(VoltrimTables, RiseBetweenAnchorsExceptTheHvmDip) {
    for (size_t i = 0; i + 1 < HVP_TABLE.size(); ++i) {
        ASSERT_LT(HVP_TABLE[i], HVP_TABLE[i + 1]) << i;
    }
    for (size_t i = 5; i + 1 < HVM_TABLE.size(); ++i) {
        ASSERT_LT(HVM_TABLE[i], HVM_TABLE[i + 1]) << i;
    }
}

TEST(VoltrimLookup, HighestPositionBeforeTheFirstEntryAbove) {
    struct Case {
        const char* rail;
        double volts;
        uint16_t position;
    };
    const Case cases[] = {
        {"HVP", 45.77, 100},  // at an anchor
        {"HVP", 45.769, 99},  // just below it
        {"HVP", 67.01, 256},
        {"HVP", 85.44, 1023},  // the top entry itself
        {"HVP", 200, 1023},    // above every entry
        {"HVP", 2.62, 0},
        {"HVM", 46.4, 100},
        {"HVM", 85.97, 1023},
        {"HVM", 2.7, 0},
        {"HVM", 2.93, 4},
        {"HVM", 2.72, 3},  // the scan stops at 2.93 (position 4), even though 3 dips lower
        // Below the first entry: the lowest setting, never the top one.
        {"HVP", 0, 0},
        {"HVP", 2, 0},
        {"HVM", 2.65, 0},
        {"HVM", 1, 0},
    };
    for (const Case& c : cases) {
        const auto& table = std::string(c.rail) == "HVP" ? HVP_TABLE : HVM_TABLE;
        EXPECT_EQ(Lookup(table, c.volts), c.position) << c.rail << " " << c.volts;
    }
}

TEST(VoltrimLookup, BetweenAnchorsTheEntryBracketsTheRequest) {
    for (const auto* table : {&HVP_TABLE, &HVM_TABLE}) {
        for (double volts : {10.0, 50.0, 70.5, 80.0, 85.0}) {
            const uint16_t p = Lookup(*table, volts);
            ASSERT_LT(p, 1023);
            EXPECT_LE((*table)[p], volts);
            EXPECT_GT((*table)[p + 1], volts);
        }
    }
}
