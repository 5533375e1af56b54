#include "ColorEQEngine.h"

#include "DriveMode.h"
#include "MomentIntegrator.h"
#include "Simd.h"
#include "ShaperCurves.h"
#include "ShaperTable.h"

#include <algorithm>
#include <cmath>

namespace
{
    constexpr int numSections = FilterCoefficients::numSections;
    constexpr int maxOversampled = ColorEQEngine::controlPeriod * 8;

    inline float lerp (float start, float end, float p) noexcept
    {
        return start + (end - start) * p;
    }

    //==============================================================================
    // The drive stage, per oversampled sample and channel.
    //
    // Along the interval under work the shaper's input is a path of four
    // straight pieces. While all of it lies inside one segment of the tables,
    // the curve along each piece is a cubic in the piece's own coordinate, and
    // the B-spline products that the step adds (after the moments, their
    // scaling and the projection) are fixed linear combinations of the 16
    // coefficients of those cubics: one small matrix, worked out once here.
    // Anything else goes through the moment integrator piece by piece.

    constexpr double binomial[4][4] = { { 1, 0, 0, 0 }, { 1, 1, 0, 0 }, { 1, 2, 1, 0 }, { 1, 3, 3, 1 } };

    // Rows: the output and the three open products; columns: Y0 .. Y3.
    constexpr double splineProjection[4][4] = {
        { 1.0 / 6.0, -3.0 / 6.0, 3.0 / 6.0, -1.0 / 6.0 },
        { 4.0 / 6.0, 0.0, -6.0 / 6.0, 3.0 / 6.0 },
        { 1.0 / 6.0, 3.0 / 6.0, 3.0 / 6.0, -3.0 / 6.0 },
        { 0.0, 0.0, 0.0, 1.0 / 6.0 }
    };

    struct PieceWeights
    {
        // [piece][cubic coefficient][spline row]
        double w[4][4][4] {};
    };

    constexpr PieceWeights makePieceWeights()
    {
        PieceWeights result;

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

                        sum += binomial[k][j] * oPower * quarterPower / (n + j + 1);
                        oPower *= o;
                    }

                    moment[k] = 0.25 * sum;
                }

                for (int row = 0; row < 4; ++row)
                    for (int k = 0; k < 4; ++k)
                        result.w[piece][n][row] += splineProjection[row][k] * moment[k];
            }
        }

        return result;
    }

    constexpr PieceWeights pieceWeights = makePieceWeights();

    // The same, laid out for two pieces side by side: [row][coefficient][pair][piece in pair].
    struct PairedWeights
    {
        double w[4][4][2][2] {};
    };

    constexpr PairedWeights makePairedWeights()
    {
        PairedWeights result;

        for (int row = 0; row < 4; ++row)
            for (int n = 0; n < 4; ++n)
                for (int piece = 0; piece < 4; ++piece)
                    result.w[row][n][piece / 2][piece % 2] = pieceWeights.w[piece][n][row];

        return result;
    }

    constexpr PairedWeights pairedWeights = makePairedWeights();

    // Each weight twice, for both channels side by side: [piece][coefficient][row][channel].
    struct DuplicatedWeights
    {
        double w[4][4][4][2] {};
        double interpolation[3][6][2] {};
    };

    constexpr DuplicatedWeights makeDuplicatedWeights()
    {
        DuplicatedWeights result;

        for (int piece = 0; piece < 4; ++piece)
            for (int n = 0; n < 4; ++n)
                for (int row = 0; row < 4; ++row)
                    result.w[piece][n][row][0] = result.w[piece][n][row][1] = pieceWeights.w[piece][n][row];

        for (int row = 0; row < 3; ++row)
            for (int i = 0; i < 6; ++i)
                result.interpolation[row][i][0] = result.interpolation[row][i][1] = AntialiasedShaper::interpolationWeights[row][i];

        return result;
    }

    constexpr DuplicatedWeights duplicatedWeights = makeDuplicatedWeights();

    constexpr double inputLimit = ShaperTable::inputLimit;
    constexpr double gridScale = ShaperTable::gridScale;
    constexpr double nearlyEqual = 1.0e-6;
    constexpr double shortPieceLength = 0.02;     // shorter pieces never use the cumulative tables

    // One curve's share of the step: its table and the factor its moments take
    // (makeup, fade weight and 1 / drive gain).
    struct ModeTerm
    {
        const ShaperTable* table;
        int mode;
        double scale;
    };

    inline void moveHistoryOn (AntialiasedShaper& s, double x) noexcept
    {
        s.history[0] = s.history[1];
        s.history[1] = s.history[2];
        s.history[2] = s.history[3];
        s.history[3] = s.history[4];
        s.history[4] = x;
    }

    inline double closeProducts (AntialiasedShaper& s, const double (&contribution)[4]) noexcept
    {
        const auto out = contribution[0] + s.spline[0];
        s.spline[0] = contribution[1] + s.spline[1];
        s.spline[1] = contribution[2] + s.spline[2];
        s.spline[2] = contribution[3];
        return out;
    }

    // The step when the whole path stays in segment j and some piece is so
    // short that the straight line between exact curve values stands in for it.
    double stepInOneSegmentWithShortPieces (AntialiasedShaper& s, double x, const std::array<double, 5>& p, int j,
                                            const ModeTerm* terms, int numTerms) noexcept
    {
        double u[5], lengths[4];

        for (int i = 0; i < 5; ++i)
            u[i] = (p[static_cast<std::size_t> (i)] + inputLimit) * gridScale - j;

        for (int i = 0; i < 4; ++i)
            lengths[i] = p[static_cast<std::size_t> (i + 1)] - p[static_cast<std::size_t> (i)];

        // Coefficients of each piece's cubic, summed over the curves with their factors.
        double cubic[4][4] {};

        for (int t = 0; t < numTerms; ++t)
        {
            const auto& term = terms[t];
            const auto& c = term.table->segments[static_cast<std::size_t> (j)];
            double exact[5];
            bool haveExact[5] {};

            for (int i = 0; i < 4; ++i)
            {
                if (std::abs (lengths[i]) <= nearlyEqual)
                {
                    for (const int end : { i, i + 1 })
                    {
                        if (! haveExact[end])
                        {
                            exact[end] = evaluateShaper (p[static_cast<std::size_t> (end)], term.mode);
                            haveExact[end] = true;
                        }
                    }

                    cubic[i][0] += term.scale * exact[i];
                    cubic[i][1] += term.scale * (exact[i + 1] - exact[i]);
                    continue;
                }

                const auto u0 = u[i];
                const auto w = lengths[i] * gridScale;
                cubic[i][0] += term.scale * (((c.c3 * u0 + c.c2) * u0 + c.c1) * u0 + c.c0);
                cubic[i][1] += term.scale * (((3.0 * c.c3 * u0 + 2.0 * c.c2) * u0 + c.c1) * w);
                cubic[i][2] += term.scale * ((c.c2 + 3.0 * c.c3 * u0) * w * w);
                cubic[i][3] += term.scale * (c.c3 * w * w * w);
            }
        }

        double contribution[4] {};

        for (int i = 0; i < 4; ++i)
            for (int n = 0; n < 4; ++n)
                for (int row = 0; row < 4; ++row)
                    contribution[row] += pieceWeights.w[i][n][row] * cubic[i][n];

        moveHistoryOn (s, x);
        return closeProducts (s, contribution);
    }

    // The step when the whole path stays in segment j: the usual case, with
    // pieces 0 and 1 and pieces 2 and 3 worked side by side.
    double stepInOneSegment (AntialiasedShaper& s, double x, const std::array<double, 5>& p, int j,
                             const ModeTerm* terms, int numTerms) noexcept
    {
        const auto limit = DoublePair::all (inputLimit);
        const auto scale = DoublePair::all (gridScale);
        const auto segment = DoublePair::all (static_cast<double> (j));
        const DoublePair starts[2] = { DoublePair::load (&p[0]), DoublePair::load (&p[2]) };
        const DoublePair ends[2] = { DoublePair::load (&p[1]), DoublePair::load (&p[3]) };
        const DoublePair u[2] = { (starts[0] + limit) * scale - segment, (starts[1] + limit) * scale - segment };
        const DoublePair w[2] = { (ends[0] - starts[0]) * scale, (ends[1] - starts[1]) * scale };

        DoublePair cubic[2][4];

        for (auto& pair : cubic)
            for (auto& value : pair)
                value = DoublePair::all (0.0);

        for (int t = 0; t < numTerms; ++t)
        {
            const auto& c = terms[t].table->segments[static_cast<std::size_t> (j)];
            const auto c0 = DoublePair::all (c.c0), c1 = DoublePair::all (c.c1), c2 = DoublePair::all (c.c2), c3 = DoublePair::all (c.c3);
            const auto c3x3 = DoublePair::all (3.0 * c.c3), c2x2 = DoublePair::all (2.0 * c.c2);
            const auto k = DoublePair::all (terms[t].scale);

            for (int q = 0; q < 2; ++q)
            {
                const DoublePair terms4[4] = { ((c3 * u[q] + c2) * u[q] + c1) * u[q] + c0,
                                               ((c3x3 * u[q] + c2x2) * u[q] + c1) * w[q],
                                               (c2 + c3x3 * u[q]) * w[q] * w[q],
                                               c3 * w[q] * w[q] * w[q] };

                for (int n = 0; n < 4; ++n)
                    cubic[q][n] += k * terms4[n];
            }
        }

        double contribution[4];

        for (int row = 0; row < 4; ++row)
        {
            auto sum = DoublePair::all (0.0);

            for (int n = 0; n < 4; ++n)
                for (int q = 0; q < 2; ++q)
                    sum += DoublePair::load (pairedWeights.w[row][n][q]) * cubic[q][n];

            contribution[row] = sum.sum();
        }

        moveHistoryOn (s, x);
        return closeProducts (s, contribution);
    }

    // The moments of a short piece (|b - a| < 0.02, so it touches at most four
    // segments) inside the tables' range, segment by segment: what the pyramid
    // summation does for such a piece, without its walk.
    ShaperMoments shortPiece (const ShaperTable& table, double a, double b) noexcept
    {
        const bool reversed = a > b;
        const auto lo = reversed ? b : a, hi = reversed ? a : b;
        const auto inverseLength = 1.0 / (hi - lo);
        const int last = ShaperTable::segmentIndex (hi);
        ShaperMoments result;
        auto start = lo;

        for (int j = ShaperTable::segmentIndex (lo); j <= last; ++j)
        {
            const auto end = j == last ? hi : std::min (ShaperTable::gridX (j + 1), hi);

            if (end > start)
            {
                const auto piece = ShaperTable::partialSegmentMoments (table.segments[static_cast<std::size_t> (j)],
                                                                       (start + inputLimit) * gridScale - j, (end - start) * gridScale);
                result += piece.remappedUnchecked ((start - lo) * inverseLength, (end - start) * inverseLength);
            }

            start = end;
        }

        return reversed ? result.mirrored() : result;
    }

    // The step for any path: piece by piece, the pieces that stay inside one
    // segment or are nearly a point in closed form, the others through the
    // moment integrator (which shares its cache among them as it would alone).
    double stepAnyPath (AntialiasedShaper& s, double x, const std::array<double, 5>& p,
                        const ModeTerm* terms, int numTerms) noexcept
    {
        int segment[5];
        bool inside[5];

        for (int i = 0; i < 5; ++i)
        {
            const auto v = p[static_cast<std::size_t> (i)];
            inside[i] = v >= -inputLimit && v < inputLimit;
            segment[i] = inside[i] ? ShaperTable::segmentIndex (v) : -1;
        }

        double y[4] {};

        for (int t = 0; t < numTerms; ++t)
        {
            const auto& term = terms[t];
            MomentCache cache;
            ShaperMoments interval;
            double exact[5];
            bool haveExact[5] {};

            const auto exactAt = [&] (int i)
            {
                if (! haveExact[i])
                {
                    exact[i] = evaluateShaper (p[static_cast<std::size_t> (i)], term.mode);
                    haveExact[i] = true;
                }

                return exact[i];
            };

            for (int i = 0; i < 4; ++i)
            {
                const auto a = p[static_cast<std::size_t> (i)], b = p[static_cast<std::size_t> (i + 1)];
                const auto length = b - a;
                ShaperMoments m;

                if (std::abs (length) <= nearlyEqual)
                {
                    m = ShaperMoments::linear (exactAt (i), exactAt (i + 1));
                }
                else if (inside[i] && inside[i + 1] && segment[i] == segment[i + 1])
                {
                    m = ShaperTable::partialSegmentMoments (term.table->segments[static_cast<std::size_t> (segment[i])],
                                                            (a + inputLimit) * gridScale - segment[i], length * gridScale);
                }
                else if (inside[i] && inside[i + 1] && std::abs (length) < shortPieceLength)
                {
                    m = shortPiece (*term.table, a, b);
                }
                else
                {
                    m = MomentIntegrator::segmentMoments (a, b, term.mode, cache);
                }

                MomentIntegrator::addQuarter (interval, m, i);
            }

            y[0] += term.scale * interval.m0;
            y[1] += term.scale * interval.m1;
            y[2] += term.scale * interval.m2;
            y[3] += term.scale * interval.m3;
        }

        double contribution[4] {};

        for (int row = 0; row < 4; ++row)
            for (int k = 0; k < 4; ++k)
                contribution[row] += splineProjection[row][k] * y[k];

        moveHistoryOn (s, x);
        return closeProducts (s, contribution);
    }

    // The B-spline output of one oversampled sample.
    inline double shapeStep (AntialiasedShaper& s, double x, const std::array<double, 5>& p,
                             const ModeTerm* terms, int numTerms) noexcept
    {
        auto lo = p[0], hi = p[0];

        for (int i = 1; i < 5; ++i)
        {
            lo = std::min (lo, p[static_cast<std::size_t> (i)]);
            hi = std::max (hi, p[static_cast<std::size_t> (i)]);
        }

        if (lo >= -inputLimit && hi < inputLimit)
        {
            // Both grid positions are at least 0 here, where truncation is the floor.
            constexpr int lastSegment = ShaperTable::numSegments - 1;
            const int j = std::min (static_cast<int> ((lo + inputLimit) * gridScale), lastSegment);

            if (j == std::min (static_cast<int> ((hi + inputLimit) * gridScale), lastSegment))
            {
                for (int i = 0; i < 4; ++i)
                    if (std::abs (p[static_cast<std::size_t> (i + 1)] - p[static_cast<std::size_t> (i)]) <= nearlyEqual)
                        return stepInOneSegmentWithShortPieces (s, x, p, j, terms, numTerms);

                return stepInOneSegment (s, x, p, j, terms, numTerms);
            }
        }

        return stepAnyPath (s, x, p, terms, numTerms);
    }

    //==============================================================================
    // Both channels' drive stages side by side, one channel per lane, for the
    // samples where both paths stay inside one segment each. The arithmetic is
    // that of the one-channel paths, lane by lane.
    struct StereoShaper
    {
        DoublePair history[5], spline[3], reconstruction[6], held;

        void load (const ColorEQEngine::ChannelState& l, const ColorEQEngine::ChannelState& r) noexcept
        {
            for (std::size_t i = 0; i < 5; ++i)
                history[i] = DoublePair::of (l.shaper.history[i], r.shaper.history[i]);

            for (std::size_t i = 0; i < 3; ++i)
                spline[i] = DoublePair::of (l.shaper.spline[i], r.shaper.spline[i]);

            for (std::size_t i = 0; i < 6; ++i)
                reconstruction[i] = DoublePair::of (l.reconstructionHistory[i], r.reconstructionHistory[i]);

            held = DoublePair::of (l.reconstructionOutput, r.reconstructionOutput);
        }

        void store (ColorEQEngine::ChannelState& l, ColorEQEngine::ChannelState& r) const noexcept
        {
            for (std::size_t i = 0; i < 5; ++i)
            {
                l.shaper.history[i] = history[i].first();
                r.shaper.history[i] = history[i].second();
            }

            for (std::size_t i = 0; i < 3; ++i)
            {
                l.shaper.spline[i] = spline[i].first();
                r.shaper.spline[i] = spline[i].second();
            }

            for (std::size_t i = 0; i < 6; ++i)
            {
                l.reconstructionHistory[i] = reconstruction[i].first();
                r.reconstructionHistory[i] = reconstruction[i].second();
            }

            l.reconstructionOutput = held.first();
            r.reconstructionOutput = held.second();
        }

        // One sample of both channels; false (and nothing changed) when either
        // path leaves its segment or has a piece too short for the cubic. The
        // points of the interval, the same as AntialiasedShaper::interpolatePoints
        // gives, are left in p either way.
        bool step (DoublePair x, double gain, const ModeTerm* terms, int numTerms, DoublePair& output, DoublePair (&p)[5]) noexcept
        {
            const auto g = DoublePair::all (gain);
            const DoublePair nodes[6] = { history[0], history[1], history[2], history[3], history[4], x };
            p[0] = g * history[2];
            p[4] = g * history[3];

            for (int row = 0; row < 3; ++row)
            {
                auto sum = DoublePair::all (0.0);

                for (int i = 0; i < 6; ++i)
                    sum += DoublePair::load (duplicatedWeights.interpolation[row][i]) * nodes[i];

                p[row + 1] = g * sum;
            }

            auto lo = p[0], hi = p[0];

            for (int i = 1; i < 5; ++i)
            {
                lo = min (lo, p[i]);
                hi = max (hi, p[i]);
            }

            constexpr int lastSegment = ShaperTable::numSegments - 1;
            const auto inRange = [] (double a, double b) { return a >= -inputLimit && b < inputLimit; };

            if (! inRange (lo.first(), hi.first()) || ! inRange (lo.second(), hi.second()))
                return false;

            // Grid positions are at least 0 here, where truncation is the floor.
            const int jl = std::min (static_cast<int> ((lo.first() + inputLimit) * gridScale), lastSegment);
            const int jr = std::min (static_cast<int> ((lo.second() + inputLimit) * gridScale), lastSegment);

            if (jl != std::min (static_cast<int> ((hi.first() + inputLimit) * gridScale), lastSegment)
                || jr != std::min (static_cast<int> ((hi.second() + inputLimit) * gridScale), lastSegment))
                return false;

            DoublePair u[4], w[4];
            const auto limit = DoublePair::all (inputLimit), scale = DoublePair::all (gridScale);
            const auto segment = DoublePair::of (jl, jr);

            for (int i = 0; i < 4; ++i)
            {
                const auto length = p[i + 1] - p[i];

                if (length.anyMagnitudeAtMost (nearlyEqual))
                    return false;

                u[i] = (p[i] + limit) * scale - segment;
                w[i] = length * scale;
            }

            // Each curve's cubics go straight into the four products, which
            // then take the curve's factor.
            DoublePair contribution[4] = { DoublePair::all (0.0), DoublePair::all (0.0), DoublePair::all (0.0), DoublePair::all (0.0) };

            for (int t = 0; t < numTerms; ++t)
            {
                const auto& cl = terms[t].table->segments[static_cast<std::size_t> (jl)];
                const auto& cr = terms[t].table->segments[static_cast<std::size_t> (jr)];
                const auto c0 = DoublePair::of (cl.c0, cr.c0), c1 = DoublePair::of (cl.c1, cr.c1);
                const auto c2 = DoublePair::of (cl.c2, cr.c2), c3 = DoublePair::of (cl.c3, cr.c3);
                const auto c3x3 = DoublePair::of (3.0 * cl.c3, 3.0 * cr.c3), c2x2 = DoublePair::of (2.0 * cl.c2, 2.0 * cr.c2);
                DoublePair sum[4] = { DoublePair::all (0.0), DoublePair::all (0.0), DoublePair::all (0.0), DoublePair::all (0.0) };

                for (int i = 0; i < 4; ++i)
                {
                    const DoublePair cubic[4] = { ((c3 * u[i] + c2) * u[i] + c1) * u[i] + c0,
                                                  ((c3x3 * u[i] + c2x2) * u[i] + c1) * w[i],
                                                  (c2 + c3x3 * u[i]) * w[i] * w[i],
                                                  c3 * w[i] * w[i] * w[i] };

                    for (int n = 0; n < 4; ++n)
                        for (int row = 0; row < 4; ++row)
                            sum[row] += DoublePair::load (duplicatedWeights.w[i][n][row]) * cubic[n];
                }

                const auto k = DoublePair::all (terms[t].scale);

                for (int row = 0; row < 4; ++row)
                    contribution[row] += k * sum[row];
            }

            history[0] = history[1];
            history[1] = history[2];
            history[2] = history[3];
            history[3] = history[4];
            history[4] = x;

            const auto y = contribution[0] + spline[0];
            spline[0] = contribution[1] + spline[1];
            spline[1] = contribution[2] + spline[2];
            spline[2] = contribution[3];

            // The reconstruction filter, as AntialiasedShaper::reconstruct.
            auto* z = reconstruction;
            const auto r = DoublePair::all (AntialiasedShaper::reconstructionOuter) * (y + z[5])
                         + DoublePair::all (AntialiasedShaper::reconstructionThird) * (z[0] + z[4])
                         + DoublePair::all (AntialiasedShaper::reconstructionSecond) * (z[1] + z[3])
                         + DoublePair::all (AntialiasedShaper::reconstructionCentre) * z[2];
            z[5] = z[4];
            z[4] = z[3];
            z[3] = z[2];
            z[2] = z[1];
            z[1] = z[0];
            z[0] = y;
            output = held;
            held = r;
            return true;
        }
    };

    //==============================================================================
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
}

//==============================================================================
void ColorEQEngine::process (float* left, float* right, int numSamples) noexcept
{
    for (int position = 0; position < numSamples;)
    {
        if (controlSamplesLeft == 0)
        {
            updateControl();
            controlSamplesLeft = controlPeriod;
        }

        const auto n = std::min (numSamples - position, static_cast<int> (controlSamplesLeft));
        processSubBlock (left + position, right + position, n, controlPeriod - controlSamplesLeft);
        controlSamplesLeft -= n;
        position += n;
    }
}

void ColorEQEngine::processSubBlock (float* left, float* right, int n, int offset) noexcept
{
    const int factor = oversamplingFactor;
    const int count = n * factor;
    const auto periodLength = static_cast<float> (controlPeriod * factor);
    float* up[2];
    HalfBandOversampler::upsampleStereo (oversamplers[0], oversamplers[1], left, right, n, up);

    // Positions in the period and the coefficients of the sections that move,
    // shared by both channels.
    float position[maxOversampled];

    for (int i = 0; i < count; ++i)
        position[i] = static_cast<float> (offset * factor + i + 1) / periodLength;

    runFilters (up, count, position);
    runDriveStage (up, count, position);

    float wet[2][controlPeriod];
    HalfBandOversampler::downsampleStereo (oversamplers[0], oversamplers[1], wet[0], wet[1], n);

    float* samples[2] = { left, right };

    for (int k = 0; k < n; ++k)
    {
        const auto q = static_cast<float> (offset + k + 1) / static_cast<float> (controlPeriod);
        const auto mix = lerp (mixStart, mixEnd, q);
        const auto gain = lerp (outputGainStart, outputGainEnd, q);

        for (int c = 0; c < 2; ++c)
        {
            auto& ch = channels[static_cast<std::size_t> (c)];
            const auto w = wet[c][k];
            const auto y = (w - ch.dcLastInput) + ch.dcCoefficient * ch.dcLastOutput;
            ch.dcLastInput = w;
            ch.dcLastOutput = y;

            ch.wetDelay.write (y);
            const auto delayedWet = ch.wetDelay.read (wetDelaySamples);
            ch.dryDelay.write (samples[c][k]);
            const auto delayedDry = ch.dryDelay.read (latencySamples);

            samples[c][k] = ((1.0f - mix) * delayedDry + mix * delayedWet) * gain;
        }
    }
}

void ColorEQEngine::runFilters (float* const* up, int count, const float* position) noexcept
{
    // Per section: its gains when they hold still, else the start and the
    // travel of each coefficient across the period. Both channels ride side by side.
    struct Section
    {
        bool moving;
        FloatPair a1, a2, a3, m0, m1, m2;          // held
        FloatPair g, dg, k, dk, dm0, dm1, dm2;     // moving: start (m0 .. m2 in the held slots) and travel
    };

    Section sections[numSections];
    FloatPair s1[numSections], s2[numSections];

    for (int i = 0; i < numSections; ++i)
    {
        const auto idx = static_cast<std::size_t> (i);
        const auto& c = coefficients[i];
        const auto& prev = previousCoefficients[i];
        auto& sec = sections[i];
        sec.moving = ! sectionUnchanged[idx];

        if (sec.moving)
        {
            sec.g = FloatPair::all (prev.g);    sec.dg = FloatPair::all (c.g - prev.g);
            sec.k = FloatPair::all (prev.k);    sec.dk = FloatPair::all (c.k - prev.k);
            sec.m0 = FloatPair::all (prev.m0);  sec.dm0 = FloatPair::all (c.m0 - prev.m0);
            sec.m1 = FloatPair::all (prev.m1);  sec.dm1 = FloatPair::all (c.m1 - prev.m1);
            sec.m2 = FloatPair::all (prev.m2);  sec.dm2 = FloatPair::all (c.m2 - prev.m2);
        }
        else
        {
            const auto& held = sectionGains[idx];
            sec.a1 = FloatPair::all (held.a1);
            sec.a2 = FloatPair::all (held.a2);
            sec.a3 = FloatPair::all (held.a3);
            sec.m0 = FloatPair::all (c.m0);
            sec.m1 = FloatPair::all (c.m1);
            sec.m2 = FloatPair::all (c.m2);
        }

        s1[i] = FloatPair::of (channels[0].svfState[idx].s1, channels[1].svfState[idx].s1);
        s2[i] = FloatPair::of (channels[0].svfState[idx].s2, channels[1].svfState[idx].s2);
    }

    const auto one = FloatPair::all (1.0f), two = FloatPair::all (2.0f);

    for (int i = 0; i < count; ++i)
    {
        auto x = FloatPair::of (up[0][i], up[1][i]);
        const auto p = FloatPair::all (position[i]);

        for (int j = 0; j < numSections; ++j)
        {
            const auto& sec = sections[j];
            FloatPair a1, a2, a3, m0, m1, m2;

            if (sec.moving)
            {
                const auto g = sec.g + sec.dg * p;
                const auto k = sec.k + sec.dk * p;
                a1 = one / ((g + k) * g + one);
                a2 = a1 * g;
                a3 = g * g * a1;
                m0 = sec.m0 + sec.dm0 * p;
                m1 = sec.m1 + sec.dm1 * p;
                m2 = sec.m2 + sec.dm2 * p;
            }
            else
            {
                a1 = sec.a1;  a2 = sec.a2;  a3 = sec.a3;
                m0 = sec.m0;  m1 = sec.m1;  m2 = sec.m2;
            }

            // The trapezoidal state-variable section.
            const auto u = x - s2[j];
            const auto bp = a1 * s1[j] + a2 * u;
            const auto lp = s2[j] + a2 * s1[j] + a3 * u;
            s1[j] = two * bp - s1[j];
            s2[j] = two * lp - s2[j];
            x = m0 * x + m1 * bp + m2 * lp;
        }

        up[0][i] = x.first();
        up[1][i] = x.second();
    }

    for (int i = 0; i < numSections; ++i)
    {
        const auto idx = static_cast<std::size_t> (i);
        channels[0].svfState[idx] = { s1[i].first(), s2[i].first() };
        channels[1].svfState[idx] = { s1[i].second(), s2[i].second() };
    }
}

void ColorEQEngine::runDriveStage (float* const* up, int count, const float* position) noexcept
{
    const ShaperTable* tables[DriveMode::numModes] = { &ShaperTable::forMode (DriveMode::tape),
                                                       &ShaperTable::forMode (DriveMode::tube),
                                                       &ShaperTable::forMode (DriveMode::sat) };
    const auto target = DriveMode::normalise (targetMode);
    const bool steadyGains = driveGainStart == driveGainEnd && makeupStart[static_cast<std::size_t> (target)] == makeupEnd[static_cast<std::size_t> (target)];
    auto fade = modeFade;

    StereoShaper stereo;
    stereo.load (channels[0], channels[1]);
    DriveTerms steady;

    if (steadyGains)
        steady.add (tables, target, static_cast<double> (makeupStart[static_cast<std::size_t> (target)]) / static_cast<double> (driveGainStart));

    for (int i = 0; i < count; ++i)
    {
        const auto p = position[i];
        const auto g = static_cast<double> (lerp (driveGainStart, driveGainEnd, p));
        const auto w = smoothstep (fade);
        DriveTerms moving;
        const DriveTerms* drive = &steady;

        if (w < 1.0f || ! steadyGains)
        {
            double makeup[DriveMode::numModes];

            for (int m = 0; m < DriveMode::numModes; ++m)
                makeup[m] = lerp (makeupStart[static_cast<std::size_t> (m)], makeupEnd[static_cast<std::size_t> (m)], p);

            const auto wd = static_cast<double> (w);

            if (w >= 1.0f)
            {
                moving.add (tables, target, makeup[target] / g);
            }
            else if (sourceMode >= 0)
            {
                const auto source = DriveMode::normalise (sourceMode);
                moving.add (tables, target, makeup[target] * wd / g);
                moving.add (tables, source, makeup[source] * (1.0 - wd) / g);
            }
            else
            {
                // A fade from the blend that sounded when the mode last changed.
                moving.add (tables, target, makeup[target] * wd / g);

                for (int m = 0; m < DriveMode::numModes; ++m)
                    if (modeWeights[static_cast<std::size_t> (m)] != 0.0)
                        moving.add (tables, m, modeWeights[static_cast<std::size_t> (m)] * makeup[m] * (1.0 - wd) / g);
            }

            drive = &moving;
        }

        DoublePair out, points[5];

        if (stereo.step (DoublePair::of (up[0][i], up[1][i]), g, drive->terms, drive->count, out, points))
        {
            up[0][i] = static_cast<float> (out.first());
            up[1][i] = static_cast<float> (out.second());
        }
        else
        {
            stereo.store (channels[0], channels[1]);

            for (int c = 0; c < 2; ++c)
            {
                auto& ch = channels[static_cast<std::size_t> (c)];
                const std::array<double, 5> p = { c == 0 ? points[0].first() : points[0].second(),
                                                  c == 0 ? points[1].first() : points[1].second(),
                                                  c == 0 ? points[2].first() : points[2].second(),
                                                  c == 0 ? points[3].first() : points[3].second(),
                                                  c == 0 ? points[4].first() : points[4].second() };
                const auto shaped = shapeStep (ch.shaper, up[c][i], p, drive->terms, drive->count);
                up[c][i] = static_cast<float> (AntialiasedShaper::reconstruct (shaped, ch.reconstructionHistory, ch.reconstructionOutput));
            }

            stereo.load (channels[0], channels[1]);
        }

        if (fade < 1.0f)
            fade = std::min (fade + modeFadeStep, 1.0f);
    }

    stereo.store (channels[0], channels[1]);
    modeFade = fade;
}
