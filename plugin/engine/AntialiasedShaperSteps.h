#pragma once

// The inside of the drive stage, shared by its two halves: the stereo path
// (AntialiasedShaper.cpp) and the one-channel paths it falls back to
// (AntialiasedShaperChannel.cpp). Only those two include this.

#include "AntialiasedShaper.h"
#include "DriveMode.h"
#include "MomentIntegrator.h"
#include "ShaperTable.h"

#include <algorithm>
#include <array>

// Along the interval under work the shaper's input is a path of four straight
// pieces. While all of it lies inside one segment of the tables, the curve
// along each piece is a cubic in the piece's own coordinate, and the B-spline
// products that the step adds (after the moments, their scaling and the
// projection) are fixed linear combinations of the 16 coefficients of those
// cubics: one small matrix, worked out once here. Anything else goes through
// the moment integrator piece by piece, one channel at a time.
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

    struct Weights
    {
        double piece[4][4][4] {};           // [piece][cubic coefficient][spline row]
        double paired[4][4][2][2] {};       // [row][coefficient][pair][piece in pair]: pieces two by two
        double stereo[4][4][4][2] {};       // [piece][coefficient][row][channel]: each weight twice
        double interpolation[3][6][2] {};   // the interpolation weights twice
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
                        result.piece[piece][n][row] += splineProjection[row][k] * moment[k];
            }
        }

        for (int piece = 0; piece < 4; ++piece)
            for (int n = 0; n < 4; ++n)
                for (int row = 0; row < 4; ++row)
                {
                    result.paired[row][n][piece / 2][piece % 2] = result.piece[piece][n][row];
                    result.stereo[piece][n][row][0] = result.stereo[piece][n][row][1] = result.piece[piece][n][row];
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

    using Points = std::array<double, 5>;
    using Contribution = double[4];

    // The segment of the grid position of v, for v known to lie in [-48, 48):
    // the position is at least 0 there, where truncation is the floor.
    inline int segmentInRange (double v) noexcept
    {
        return std::min (static_cast<int> ((v + inputLimit) * gridScale), lastSegment);
    }

    /** One channel's four products (the output and the three open ones)
        for the path through p, whatever it is. */
    void channelContribution (const Points& p, const DriveTerms& drive, Contribution& contribution) noexcept;
}
