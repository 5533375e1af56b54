#include "ColorEQParams.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

TEST (ColorEQParams, differsComparesTheThirteenValuesButNotTheVersion)
{
    ColorEQParams a, b;
    b.version = 7;
    EXPECT_FALSE (ColorEQParams::differs (a, b));

    b.lowGain = -0.0f;
    EXPECT_FALSE (ColorEQParams::differs (a, b));

    b.lowGain = std::numeric_limits<float>::quiet_NaN();
    EXPECT_TRUE (ColorEQParams::differs (b, b));

    b = a;
    b.mode = 2;
    EXPECT_TRUE (ColorEQParams::differs (a, b));
}

TEST (ColorEQParams, movementsAreFractionsOfEachRangeInTheirOwnBitPairs)
{
    ColorEQParams from, to;
    from.hpfOn = true;
    to = from;
    to.highGain = 18.0f;         // 0.5 of 36 dB, change 2 (bits 4, 5)
    to.hpfFreq = 500.0f;         // 2.64 octaves of 4.64 up, change 4 (bits 8, 9)
    to.lpfFreq = 2000.0f;        // low-pass off in the from-set: no movement
    to.mix = 0.0f;               // the whole range down, change 7 (bits 14, 15)
    to.outputGain = 12.0f;       // half of 24 dB, change 8 (bits 16, 17)

    const auto d = ColorEQParams::normalisedDeltas (from, to);
    EXPECT_FLOAT_EQ (d[2], 0.5f);
    EXPECT_NEAR (d[4], std::log2 (500.0 / 80.0) / 4.64, 1e-6);
    EXPECT_EQ (d[5], 0.0f);
    EXPECT_FLOAT_EQ (d[7], -1.0f);

    // Strictly above the threshold: the high gain's 0.5 and the output's 0.5 do not count at 0.5.
    EXPECT_EQ (ColorEQParams::movementMask (from, to, 0.5f), (1u << 8) | (1u << 15));
    EXPECT_EQ (ColorEQParams::movementMask (from, to, 1.0f / 32.0f), (1u << 4) | (1u << 8) | (1u << 15) | (1u << 16));

    to.drive = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ (ColorEQParams::movementMask (from, to, 0.5f) & (3u << 12), 0u);
}
