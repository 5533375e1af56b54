/*
 * Computes one channel's four B-spline contributions for one sample's path of five points, the
 * start and end of each of four pieces. If every point is inside the tables' range and in one
 * segment, that segment's cubic is integrated in closed form along each piece. This is done two
 * pieces at a time in DoublePair lanes, or one piece at a time when some piece is nearly a point,
 * since such a piece uses a straight line between exact curve values. Any other path goes piece by
 * piece through the segment's moments, a short walk over segments or the moment integrator, and
 * the summed moments are projected onto the splines. Each drive term adds its own curve, times its
 * scale.
 */
#include "AntialiasedShaperSteps.h"

#include "ShaperCurves.h"

#include <cmath>
#include <cstddef>

using namespace shaper_detail;

namespace
{
    // One channel, the whole path in segment j and some piece so short that
    // the straight line between exact curve values stands in for it.
    void oneSegmentWithShortPieces (const Points& p, int j, const DriveTerms& drive, Contribution& contribution) noexcept
    {
        double u[5], lengths[4];

        // Each point in segment j's own coordinate: the grid position (p + inputLimit) *
        // gridScale, minus j, so a point at grid position j + 0.25 gives u = 0.25.
        for (int i = 0; i < 5; ++i)
            u[i] = (p[static_cast<std::size_t> (i)] + inputLimit) * gridScale - j;

        for (int i = 0; i < 4; ++i)
            lengths[i] = p[static_cast<std::size_t> (i + 1)] - p[static_cast<std::size_t> (i)];

        // Coefficients of each piece's cubic, summed over the curves with their factors.
        double cubic[4][4] {};

        for (int t = 0; t < drive.count; ++t)
        {
            const auto& term = drive.terms[t];
            const auto& c = term.table->segments[static_cast<std::size_t> (j)];
            double exact[5];
            bool haveExact[5] {};

            for (int i = 0; i < 4; ++i)
            {
                // A piece no longer than nearlyEqual keeps only a constant and a linear term,
                // taken from exact curve values at its ends.
                if (std::abs (lengths[i]) <= nearlyEqual)
                {
                    // The ends' exact values are kept for the term, so an end shared by two short
                    // pieces is evaluated once.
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

                double along[4];
                // The piece's width is passed in grid units. along receives the coefficients of
                // the curve's cubic along the piece.
                ShaperTable::cubicAlongPath (c.c0, c.c1, c.c2, c.c3, u[i], lengths[i] * gridScale, along);

                for (int n = 0; n < 4; ++n)
                    cubic[i][n] += term.scale * along[n];
            }
        }

        for (int row = 0; row < 4; ++row)
            contribution[row] = 0.0;

        // weights.piece[i][n][row] carries coefficient n of piece i onto spline row, summed over
        // the four pieces.
        for (int i = 0; i < 4; ++i)
            for (int n = 0; n < 4; ++n)
                for (int row = 0; row < 4; ++row)
                    contribution[row] += weights.piece[i][n][row] * cubic[i][n];
    }

    // One channel, the whole path in segment j: pieces 0 and 1 and pieces 2
    // and 3 worked side by side.
    void oneSegment (const Points& p, int j, const DriveTerms& drive, Contribution& contribution) noexcept
    {
        const auto limit = DoublePair::all (inputLimit);
        const auto scale = DoublePair::all (gridScale);
        const auto segment = DoublePair::all (static_cast<double> (j));
        // Lane pairs: pair 0 holds pieces 0 and 1 (p0 to p1 and p1 to p2), and pair 1 holds pieces
        // 2 and 3.
        const DoublePair starts[2] = { DoublePair::load (&p[0]), DoublePair::load (&p[2]) };
        const DoublePair ends[2] = { DoublePair::load (&p[1]), DoublePair::load (&p[3]) };
        const DoublePair u[2] = { (starts[0] + limit) * scale - segment, (starts[1] + limit) * scale - segment };
        // Piece widths in grid units, as cubicAlongPath takes them.
        const DoublePair w[2] = { (ends[0] - starts[0]) * scale, (ends[1] - starts[1]) * scale };

        DoublePair cubic[2][4];

        for (auto& pair : cubic)
            for (auto& value : pair)
                value = DoublePair::all (0.0);

        for (int t = 0; t < drive.count; ++t)
        {
            const auto& c = drive.terms[t].table->segments[static_cast<std::size_t> (j)];
            const auto k = DoublePair::all (drive.terms[t].scale);

            for (int q = 0; q < 2; ++q)
            {
                DoublePair along[4];
                ShaperTable::cubicAlongPath (DoublePair::all (c.c0), DoublePair::all (c.c1), DoublePair::all (c.c2),
                                             DoublePair::all (c.c3), u[q], w[q], along);

                for (int n = 0; n < 4; ++n)
                    cubic[q][n] += k * along[n];
            }
        }

        for (int row = 0; row < 4; ++row)
        {
            auto sum = DoublePair::all (0.0);

            for (int n = 0; n < 4; ++n)
                for (int q = 0; q < 2; ++q)
                    sum += DoublePair::load (weights.paired[row][n][q]) * cubic[q][n];

            // The two lanes carry different pieces, so they are added to give the row's total.
            contribution[row] = sum.sum();
        }
    }

    // The moments of a short piece (|b - a| < 0.02, so it touches at most four
    // segments) inside the tables' range, segment by segment: what the pyramid
    // summation does for such a piece, without its walk.
    ShaperMoments shortPiece (const ShaperTable& table, double a, double b) noexcept
    {
        // A falling piece is worked from low to high, and its moments are mirrored at the end.
        const bool reversed = a > b;
        const auto lo = reversed ? b : a, hi = reversed ? a : b;
        // The caller sends only pieces longer than nearlyEqual, so hi - lo is not zero here.
        const auto inverseLength = 1.0 / (hi - lo);
        const int last = ShaperTable::segmentIndex (hi);
        ShaperMoments result;
        auto start = lo;

        for (int j = ShaperTable::segmentIndex (lo); j <= last; ++j)
        {
            // Each sub-piece ends at the next grid line or at hi, whichever comes first; the last
            // segment always ends at hi.
            const auto end = j == last ? hi : std::min (ShaperTable::gridX (j + 1), hi);

            // An empty sub-piece, where start already equals end, is skipped.
            if (end > start)
            {
                const auto piece = ShaperTable::partialSegmentMoments (table.segments[static_cast<std::size_t> (j)],
                                                                       (start + inputLimit) * gridScale - j, (end - start) * gridScale);
                // Each sub-piece's moments are placed at its share of the whole piece: a piece
                // from 0 to 0.01 split at 0.004 gives parts starting at 0 with width 0.4 and at
                // 0.4 with width 0.6.
                result += piece.remappedUnchecked ((start - lo) * inverseLength, (end - start) * inverseLength);
            }

            start = end;
        }

        return reversed ? result.mirrored() : result;
    }

    // One channel, any path: piece by piece, the pieces that stay inside one
    // segment or are nearly a point in closed form, the others through the
    // moment integrator (which shares its cache among them as it would alone).
    void anyPath (const Points& p, const DriveTerms& drive, Contribution& contribution) noexcept
    {
        int segment[5];
        bool inside[5];

        for (int i = 0; i < 5; ++i)
        {
            const auto v = p[static_cast<std::size_t> (i)];
            // The range is half-open: -inputLimit counts as inside, inputLimit does not.
            inside[i] = v >= -inputLimit && v < inputLimit;
            // Points outside get -1; the checks below look at both ends' inside flags before
            // comparing segments.
            segment[i] = inside[i] ? segmentInRange (v) : -1;
        }

        double y[4] {};

        for (int t = 0; t < drive.count; ++t)
        {
            const auto& term = drive.terms[t];
            // A fresh cache for each term, shared by its four pieces.
            MomentCache cache;
            ShaperMoments interval;

            for (int i = 0; i < 4; ++i)
            {
                const auto a = p[static_cast<std::size_t> (i)], b = p[static_cast<std::size_t> (i + 1)];
                const auto length = b - a;
                ShaperMoments m;

                // Near-point pieces use the straight line between exact values, as in the scalar
                // single-segment route.
                if (std::abs (length) <= nearlyEqual)
                    m = ShaperMoments::linear (evaluateShaper (a, term.mode), evaluateShaper (b, term.mode));
                else if (inside[i] && inside[i + 1] && segment[i] == segment[i + 1])
                    m = ShaperTable::partialSegmentMoments (term.table->segments[static_cast<std::size_t> (segment[i])],
                                                            (a + inputLimit) * gridScale - segment[i], length * gridScale);
                else if (inside[i] && inside[i + 1] && std::abs (length) < MomentIntegrator::minimumTableLength)
                    m = shortPiece (*term.table, a, b);
                else
                    m = MomentIntegrator::segmentMoments (a, b, term.mode, *term.table, cache);

                // Piece i's moments go into quarter i of the whole interval.
                MomentIntegrator::addQuarter (interval, m, i);
            }

            y[0] += term.scale * interval.m0;
            y[1] += term.scale * interval.m1;
            y[2] += term.scale * interval.m2;
            y[3] += term.scale * interval.m3;
        }

        for (int row = 0; row < 4; ++row)
        {
            contribution[row] = 0.0;

            // splineProjection turns the interval's four moments into the four contributions.
            for (int k = 0; k < 4; ++k)
                contribution[row] += splineProjection[row][k] * y[k];
        }
    }
}

void shaper_detail::channelContribution (const Points& p, const DriveTerms& drive, Contribution& contribution) noexcept
{
    // The lowest and highest of the five points decide the route.
    const auto lo = *std::min_element (p.begin(), p.end()), hi = *std::max_element (p.begin(), p.end());

    if (lo >= -inputLimit && hi < inputLimit)
    {
        const int j = segmentInRange (lo);

        // With both extremes inside and in segment j, every point lies in j.
        if (j == segmentInRange (hi))
        {
            // A single near-point piece sends the whole path to the scalar route.
            for (int i = 0; i < 4; ++i)
                if (std::abs (p[static_cast<std::size_t> (i + 1)] - p[static_cast<std::size_t> (i)]) <= nearlyEqual)
                    return oneSegmentWithShortPieces (p, j, drive, contribution);

            return oneSegment (p, j, drive, contribution);
        }
    }

    anyPath (p, drive, contribution);
}
