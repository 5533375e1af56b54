#pragma once

// The inside of the drive stage: the per-sample loop (AntialiasedShaper.cpp)
// and the paths that integrate the curve along both channels' pieces
// (AntialiasedShaperPaths.h). Only the stage's files and its tests include this.

#include "AntialiasedShaper.h"
#include "DriveMode.h"
#include "InstructionSet.h"
#include "MomentIntegrator.h"
#include "ShaperTable.h"

#include <algorithm>
#include <array>

// Along the interval under work the shaper's input is a path of four straight
// pieces. Inside one segment of the tables the curve along a piece is a cubic
// in the piece's own coordinate, and the B-spline products that the step adds
// (after the moments, their scaling and the projection) are fixed linear
// combinations of the coefficients of those cubics: one small matrix, worked
// out once here. A short piece that crosses grid points is taken as the cubic
// of the segment it ends in plus a correction at each point crossed; the
// corrections are moments, which take the piece's quarter and the projection.
namespace shaper_detail
{
    constexpr double inputLimit = ShaperTable::inputLimit;
    constexpr double gridScale = ShaperTable::gridScale;
    constexpr double nearlyEqual = MomentIntegrator::nearlyEqualLength;
    constexpr int lastSegment = ShaperTable::numSegments - 1;

    // Rows: the output and the three open products; columns: Y0 .. Y3.
    constexpr double splineProjection[4][4] = {
        { 1.0 / 6.0, -3.0 / 6.0, 3.0 / 6.0, -1.0 / 6.0 },
        { 4.0 / 6.0, 0.0, -6.0 / 6.0, 3.0 / 6.0 },
        { 1.0 / 6.0, 3.0 / 6.0, 3.0 / 6.0, -3.0 / 6.0 },
        { 0.0, 0.0, 0.0, 1.0 / 6.0 }
    };

    // Aligned, so that a weight pair or quad goes straight into an instruction.
    // The pieces of an interval ride side by side in a quad, one lane each.
    struct alignas (32) Weights
    {
        double cubicRows[4][4][4] {};       // [cubic coefficient][spline row][piece]
        double momentRows[4][4][4] {};      // [piece moment][spline row][piece]
        double interpolation[3][6][2] {};   // the interpolation weights, twice for both channels
    };

    constexpr Weights makeWeights()
    {
        Weights result;

        for (int piece = 0; piece < 4; ++piece)
        {
            const double o = piece / 4.0;

            for (int n = 0; n < 4; ++n)
            {
                // Moment k of the interval from coefficient n of this piece's cubic.
                double moment[4] {};

                for (int k = 0; k < 4; ++k)
                {
                    double sum = 0.0, oPower = 1.0;

                    for (int j = k; j >= 0; --j)
                    {
                        double quarterPower = 1.0;

                        for (int q = 0; q < j; ++q)
                            quarterPower *= 0.25;

                        sum += ShaperMoments::binomial[k][j] * oPower * quarterPower / (n + j + 1);
                        oPower *= o;
                    }

                    moment[k] = 0.25 * sum;
                }

                for (int row = 0; row < 4; ++row)
                    for (int k = 0; k < 4; ++k)
                        result.cubicRows[n][row][piece] += splineProjection[row][k] * moment[k];
            }

            // A piece's moment j as moments k of the interval, where the piece
            // takes the quarter from o, and those projected onto the rows.
            for (int j = 0; j < 4; ++j)
            {
                for (int k = j; k < 4; ++k)
                {
                    double value = 0.25 * ShaperMoments::binomial[k][j];

                    for (int q = 0; q < k - j; ++q)
                        value *= o;

                    for (int q = 0; q < j; ++q)
                        value *= 0.25;

                    for (int row = 0; row < 4; ++row)
                        result.momentRows[j][row][piece] += splineProjection[row][k] * value;
                }
            }
        }

        for (int row = 0; row < 3; ++row)
            for (int i = 0; i < 6; ++i)
                result.interpolation[row][i][0] = result.interpolation[row][i][1] = AntialiasedShaper::interpolationWeights[row][i];

        return result;
    }

    inline constexpr Weights weights = makeWeights();

    // One curve's share of the step: its table and the factor its moments take
    // (makeup, fade weight and 1 / drive gain).
    struct ModeTerm
    {
        const ShaperTable* table;
        int mode;
        double scale;
    };

    // The curves that sound at one sample and their factors.
    struct DriveTerms
    {
        ModeTerm terms[DriveMode::numModes];
        int count = 0;

        void add (const ShaperTable* const* tables, int mode, double scale) noexcept
        {
            for (int t = 0; t < count; ++t)
            {
                if (terms[t].mode == mode)
                {
                    terms[t].scale += scale;
                    return;
                }
            }

            terms[count++] = { tables[mode], mode, scale };
        }
    };

    /** Both channels' four products (the output and the three open ones)
        for the paths through p, one lane each, whatever the paths do, in the
        given instruction set's build. The stage's loop has its own copy. */
    void stereoContribution (const DoublePair (&p)[5], const DriveTerms& drive, DoublePair (&contribution)[4],
                             InstructionSet set) noexcept;
}
