/*
 * Checks shaper_detail::stereoContribution, which computes four products for each lane of a stereo
 * pair of five-point paths through the drive curve tables, against values built independently from
 * the oracle's interval moments. The cases place the paths relative to the table grid so that
 * pieces stay inside one segment, cross one or several grid points, start or end exactly on them,
 * nearly repeat points, run long or go past the table ends. Each case runs in every drive mode and
 * with every instruction set the machine can run, to within 1e-13. The second test checks that
 * DriveTerms with several curves gives the sum of each curve's products, with repeated curves
 * adding their factors.
 */
#include "AntialiasedShaperSteps.h"

#include "InstructionSets.h"
#include "ShaperOracle.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <cmath>
#include <vector>

namespace
{
    using Path = std::array<double, 5>;

    constexpr double h = ShaperTable::gridStep;   // grid points lie on multiples of h

    // The four products of one channel from the oracle's moments.
    std::array<double, 4> oracleProducts (const Path& p, int mode, double scale)
    {
        // Each moment is scaled by the drive factor and then projected through the 4 by 4 spline
        // matrix: row r is the sum over k of splineProjection[r][k] × y[k].
        const auto m = shaper_oracle::intervalMoments (p, mode);
        const double y[4] = { scale * m.m0, scale * m.m1, scale * m.m2, scale * m.m3 };
        std::array<double, 4> rows {};

        for (std::size_t row = 0; row < 4; ++row)
            for (std::size_t k = 0; k < 4; ++k)
                rows[row] += shaper_detail::splineProjection[row][k] * y[k];

        return rows;
    }

    // A path of four equal pieces from start to end.
    Path straight (double start, double end)
    {
        // For example, straight(0, 1) gives 0, 0.25, 0.5, 0.75, 1.
        return { start, start + 0.25 * (end - start), start + 0.5 * (end - start), start + 0.75 * (end - start), end };
    }
}

TEST (AntialiasedShaperPaths, bothLanesMatchTheOracleWhereverTheirPiecesCrossTheGrid)
{
    const struct
    {
        const char* what;
        // Each case pairs a different path for each lane, so the two lanes of one DoublePair go
        // through different branches in the same call.
        Path left, right;
    } cases[] = {
        { "both inside one segment", straight (0.1 * h, 0.9 * h), straight (-40.3 * h, -40.05 * h) },
        { "one grid point, rising and falling", straight (0.6 * h, 1.4 * h), straight (3.3 * h, 2.9 * h) },
        { "two and three points in a piece", straight (0.5 * h, 8.4 * h), straight (-0.2 * h, -9.3 * h) },
        { "one lane crosses, the other stays", straight (5.1 * h, 6.9 * h), straight (7.2 * h, 7.8 * h) },
        { "pieces that start and end on grid points", { 1 * h, 2 * h, 3 * h, 2 * h, 2 * h }, { -1 * h, -1 * h, 0.0, 1 * h, 1 * h } },
        { "equal ends in one lane, crossings in the other", { 0.3, 0.3, 0.3, 0.3, 0.3 }, straight (-0.5 * h, 3.5 * h) },
        { "near points that straddle a grid point", { h - 2.0e-7, h + 2.0e-7, h + 9.0e-7, h - 1.0e-7, 2.5 * h },
          { -h + 3.0e-7, -h - 4.0e-7, -h - 4.0e-7, -1.7 * h, -0.2 * h } },
        { "a long piece in one lane", { 0.0, 0.4, 0.41, 0.42, 0.43 }, straight (12.2 * h, 13.9 * h) },
        { "a long piece in both lanes between short ones", { 0.0, 0.01, 0.5, 0.505, 0.51 }, { 0.0, -0.01, -0.499, -0.497, -0.496 } },
        { "pieces across the table's end", straight (48.0 - 1.5 * h, 48.0 + 0.5 * h), straight (-48.0 - 0.5 * h, -48.0 + 1.5 * h) },
        { "beyond the table", straight (49.0, 49.01), straight (-60.0, -59.99) },
        { "a sharp turn about 0", { -0.004, 0.006, -0.009, 0.011, -0.002 }, { 0.017, -0.001, 0.0, 0.0195, 0.0 } },
    };

    // One table per mode, indexed by the mode number passed to add.
    const ShaperTable* tables[DriveMode::numModes] = { &ShaperTable::forMode (0), &ShaperTable::forMode (1), &ShaperTable::forMode (2) };

    for (const auto set : engine_test::runnableInstructionSets())
    {
        for (int mode = 0; mode < DriveMode::numModes; ++mode)
        {
            for (const auto& c : cases)
            {
                shaper_detail::DriveTerms drive;
                // Mode with factor 1.7; the oracle products below are scaled by the same factor.
                drive.add (tables, mode, 1.7);
                DoublePair points[5];

                // The left path fills the first lane and the right path the second.
                for (std::size_t i = 0; i < 5; ++i)
                    points[i] = DoublePair::of (c.left[i], c.right[i]);

                DoublePair got[4];
                shaper_detail::stereoContribution (points, drive, got, set);
                const auto left = oracleProducts (c.left, mode, 1.7), right = oracleProducts (c.right, mode, 1.7);
                const auto what = std::string (c.what) + ", mode " + std::to_string (mode) + ", " + engine_test::nameOf (set);

                for (std::size_t row = 0; row < 4; ++row)
                {
                    // An absolute tolerance of 1e-13 leaves room only for rounding, not for a
                    // wrongly handled crossing.
                    EXPECT_NEAR (got[row].first(), left[row], 1.0e-13) << what << ", left row " << row;
                    EXPECT_NEAR (got[row].second(), right[row], 1.0e-13) << what << ", right row " << row;
                }
            }
        }
    }
}

TEST (AntialiasedShaperPaths, aFadeWeighsEachCurveOnItsOwnPieces)
{
    const ShaperTable* tables[DriveMode::numModes] = { &ShaperTable::forMode (0), &ShaperTable::forMode (1), &ShaperTable::forMode (2) };
    const Path left = { 0.002, 0.013, 0.009, 0.5, 0.51 }, right = straight (-0.3, -0.29);
    shaper_detail::DriveTerms drive;
    drive.add (tables, 1, 0.6);
    drive.add (tables, 2, 0.3);
    drive.add (tables, 1, 0.2);   // the same curve again adds to its factor
    DoublePair points[5];

    for (std::size_t i = 0; i < 5; ++i)
        points[i] = DoublePair::of (left[i], right[i]);

    for (const auto set : engine_test::runnableInstructionSets())
    {
        DoublePair got[4];
        shaper_detail::stereoContribution (points, drive, got, set);
        // Mode 1 was added twice, with 0.6 and 0.2, so its oracle factor is 0.8.
        const auto tubeLeft = oracleProducts (left, 1, 0.8), satLeft = oracleProducts (left, 2, 0.3);
        const auto tubeRight = oracleProducts (right, 1, 0.8), satRight = oracleProducts (right, 2, 0.3);

        for (std::size_t row = 0; row < 4; ++row)
        {
            // The result must be the plain sum of each curve's products, because each curve's
            // contribution is linear in its factor.
            EXPECT_NEAR (got[row].first(), tubeLeft[row] + satLeft[row], 1.0e-13) << row;
            EXPECT_NEAR (got[row].second(), tubeRight[row] + satRight[row], 1.0e-13) << row;
        }
    }
}
