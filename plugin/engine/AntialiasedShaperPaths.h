#pragma once

// How the drive stage integrates the curve along one channel's interval: its
// four pieces side by side in a quad, one lane each. The bodies are templates
// on the quad type, inlined into each instruction set's build of the stage's
// loop (AntialiasedShaper.cpp) and of its test entry (AntialiasedShaperPaths.cpp);
// only those include this.

#include "AntialiasedShaperSteps.h"
#include "AntialiasedShaperTablePath.h"
#include "InstructionSet.h"
#include "ShaperCurves.h"
#include "SimdQuads.h"

#include <cstddef>

namespace shaper_detail::paths
{
    // The integral from 0 to s of (t - s)^2 t^k dt is s^(k + 3) times
    // squareJump[k], that of (t - s)^3 t^k is -s^(k + 4) times cubeJump[k].
    constexpr double squareJump[4] = { 1.0 / 3.0, 1.0 / 12.0, 1.0 / 30.0, 1.0 / 60.0 };
    constexpr double cubeJump[4] = { 1.0 / 4.0, 1.0 / 20.0, 1.0 / 60.0, 1.0 / 140.0 };

    // Where one channel's pieces lie on the grid, and how each is integrated:
    // as a cubic (short and inside the tables, so at most three grid points
    // crossed), from the cumulative tables (long and inside them), by the
    // straight line between exact curve values (nearly a point), or through
    // the moment integrator (the rest). Lane i is piece i, from a to b.
    template <typename Quad>
    struct Pieces
    {
        Quad a, b, length, magnitude;
        Quad extent;              // the larger magnitude of the ends
        Quad gridA;               // grid position of each start
        Quad segmentA, segmentB;  // the segments of the ends, as whole numbers held to the table
        Quad width;               // lengths in grid units
        Quad cubicMask, tableMask;
        int ends[Quad::width];    // segmentB as indices
        int cubic = 0, table = 0, point = 0, integrator = 0, crossing = 0;   // lane bits
    };

    template <typename Quad>
    TAMBERLIN_INLINE_BODY Pieces<Quad> describe (const Quad& a, const Quad& b) noexcept
    {
        Pieces<Quad> g;
        const auto limit = Quad::all (inputLimit), scale = Quad::all (gridScale);
        const auto lowest = Quad::all (0.0), highest = Quad::all (static_cast<double> (lastSegment));
        g.a = a;
        g.b = b;
        g.length = b - a;
        g.magnitude = g.length.abs();
        g.extent = max (a.abs(), b.abs());
        g.width = g.length * scale;
        g.gridA = (a + limit) * scale;

        // Held to the table first, so that no point gives an index outside it.
        g.segmentA = min (max (g.gridA, lowest), highest).truncated();
        g.segmentB = min (max ((b + limit) * scale, lowest), highest).truncated();
        g.segmentB.truncate (g.ends);

        // Clear of both ends of the tables, where the tails begin: a piece
        // with an end right at -48 is left to the integrator.
        const auto clear = g.extent < limit;
        const auto shortPieces = g.magnitude < Quad::all (MomentIntegrator::minimumTableLength);
        g.cubicMask = clear & shortPieces & (Quad::all (nearlyEqual) < g.magnitude);
        g.cubic = g.cubicMask.lanes();
        g.crossing = g.cubic & (g.segmentA != g.segmentB).lanes();

        if (g.cubic != Quad::allLanes)
        {
            g.point = (g.magnitude <= Quad::all (nearlyEqual)).lanes();
            g.tableMask = clear & (Quad::all (MomentIntegrator::minimumTableLength) <= g.magnitude);
            g.table = g.tableMask.lanes();
            g.integrator = Quad::allLanes & ~(g.cubic | g.table | g.point);
        }

        return g;
    }

    // The cubic of the segment each piece ends in, along the whole piece, into the rows.
    template <typename Quad>
    TAMBERLIN_INLINE_BODY void addCubics (const Pieces<Quad>& g, const ShaperTable& table, Quad (&rows)[4]) noexcept
    {
        constexpr int stride = sizeof (ShaperTable::Segment) / sizeof (double);
        Quad c0, c1, c2, c3;
        gatherFours (&table.segments.data()->c0, stride, g.ends, c0, c1, c2, c3);

        Quad along[4];
        ShaperTable::cubicAlongPath (c0, c1, c2, c3, g.gridA - g.segmentB, g.width, along);

        for (int n = 0; n < 4; ++n)
        {
            const auto cubic = along[n] & g.cubicMask;

            for (int row = 0; row < 4; ++row)
                rows[row] = rows[row] + Quad::perLane (weights.cubicRows[n][row]) * cubic;
        }
    }

    // What the jumps at one grid point in each lane (whole numbers in point,
    // the lanes in active) add to the moments of the pieces: s is where along
    // each piece the point lies. Neighbouring segments agree in value and
    // slope at their common point, so the difference is a jump in the square
    // and cube terms there, whose moments over the part of the piece before
    // the point are single powers.
    template <typename Quad>
    TAMBERLIN_INLINE_BODY void addJumps (const ShaperTable::GridJump* jumps, const Quad& point, const Quad& active, const Quad& s,
                                         const Quad& widthTimesMagnitude, const Quad& squareTimesMagnitude, Quad (&moments)[4]) noexcept
    {
        int index[Quad::width];
        point.truncate (index);

        constexpr int stride = sizeof (ShaperTable::GridJump) / sizeof (double);
        Quad square, cube;
        gatherTwos (&jumps->square, stride, index, square, cube);
        square = square & active;
        cube = cube & active;

        const auto a = square * widthTimesMagnitude;
        const auto b = cube * squareTimesMagnitude * s;
        auto power = s * s * s;

        for (int k = 0; k < 4; ++k)
        {
            moments[k] = moments[k] + power * (squareJump[k] * a - cubeJump[k] * b);
            power = power * s;
        }
    }

    // The moments of the pieces from the grid points their cubic lanes cross:
    // what the curve of each earlier segment adds over the cubic of the last
    // one, point by point. Most pieces cross one point at most, which then
    // lies at the larger of the two segments' indices.
    template <typename Quad>
    TAMBERLIN_INLINE_BODY void addCrossings (const Pieces<Quad>& g, const ShaperTable& table, Quad (&moments)[4]) noexcept
    {
        const auto* jumps = table.gridJumps.data();
        const auto zero = Quad::all (0.0), one = Quad::all (1.0);
        const auto count = (g.segmentB - g.segmentA).abs() & g.cubicMask;
        const auto crossing = zero < count;
        const auto inverseWidth = one / Quad::select (crossing, g.width, one);   // finite in every lane
        const auto widthTimesMagnitude = g.width * g.width.abs(), squareTimesMagnitude = g.width * widthTimesMagnitude;

        if ((one < count).lanes() == 0)
        {
            // Index 0 holds zeros, and every point crossed lies inside the table.
            const auto point = max (g.segmentA, g.segmentB);
            return addJumps (jumps, point, crossing, (point - g.gridA) * inverseWidth, widthTimesMagnitude, squareTimesMagnitude, moments);
        }

        const auto rising = g.segmentA < g.segmentB;
        const auto first = g.segmentA + (rising & one);
        const auto step = Quad::select (rising, one, Quad::all (-1.0));
        const auto highest = Quad::all (static_cast<double> (lastSegment));

        for (double m = 0.0;; m += 1.0)
        {
            const auto crossed = Quad::all (m);
            const auto active = crossed < count;

            if (active.lanes() == 0)
                return;

            const auto point = min (max (first + crossed * step, one), highest);
            addJumps (jumps, point, active, (point - g.gridA) * inverseWidth, widthTimesMagnitude, squareTimesMagnitude, moments);
        }
    }

    // The pieces that leave the vector: a near point takes the straight line
    // between exact curve values; the integrator's pieces (every piece that is
    // not a cubic, when the plan handed the channel to it) their moments from
    // the integrator, one cache across the interval.
    template <typename Quad>
    inline void addSinglePieces (const Pieces<Quad>& g, int integratorPieces, const ModeTerm& term, Quad (&moments)[4]) noexcept
    {
        alignas (32) double a[4], b[4], m[4][4];
        g.a.store (a);
        g.b.store (b);

        for (int k = 0; k < 4; ++k)
            moments[k].store (m[k]);

        MomentCache cache;
        double exact[5];
        int known = 0;

        const auto exactAt = [&] (int point, double x)
        {
            if (((known >> point) & 1) == 0)
            {
                exact[point] = evaluateShaper (x, term.mode);
                known |= 1 << point;
            }

            return exact[point];
        };

        for (int i = 0; i < 4; ++i)
        {
            ShaperMoments piece;

            if (((g.point >> i) & 1) != 0)
                piece = ShaperMoments::linear (exactAt (i, a[i]), exactAt (i + 1, b[i]));
            else if (((integratorPieces >> i) & 1) != 0)
                piece = moment_detail::segmentMoments (a[i], b[i], term.mode, *term.table, cache);
            else
                continue;

            m[0][i] += piece.m0;
            m[1][i] += piece.m1;
            m[2][i] += piece.m2;
            m[3][i] += piece.m3;
        }

        for (int k = 0; k < 4; ++k)
            moments[k] = Quad::load (m[k]);
    }

    // Which of the ways a channel's pieces take, beyond the cubics.
    struct Routes
    {
        bool tables = false;      // the planned table reads
        int integratorPieces = 0; // the pieces the integrator takes
        int singlePieces = 0;     // those and the near points
    };

    // The pieces' moments, projected onto the rows.
    template <typename Quad>
    TAMBERLIN_INLINE_BODY void project (const Quad (&moments)[4], Quad (&rows)[4]) noexcept
    {
        for (int k = 0; k < 4; ++k)
            for (int row = 0; row < 4; ++row)
                rows[row] = rows[row] + Quad::perLane (weights.momentRows[k][row]) * moments[k];
    }

    // One curve's share of the products of pieces that are all cubics, times the curve's factor.
    template <typename Quad>
    TAMBERLIN_INLINE_BODY Quad cubicProducts (const Pieces<Quad>& g, const ModeTerm& term) noexcept
    {
        const auto zero = Quad::all (0.0);
        Quad rows[4] = { zero, zero, zero, zero };
        addCubics (g, *term.table, rows);

        if (g.crossing != 0)
        {
            // Only the crossings give moments: kept apart, so that they stay in registers.
            Quad moments[4] = { zero, zero, zero, zero };
            addCrossings (g, *term.table, moments);
            project (moments, rows);
        }

        return Quad::all (term.scale) * Quad::sums (rows[0], rows[1], rows[2], rows[3]);
    }

    // One curve's share of a channel's products, times the curve's factor.
    template <typename Quad>
    TAMBERLIN_INLINE_BODY Quad curveProducts (const Pieces<Quad>& g, const tables::Plan& plan, const Routes& routes, const ModeTerm& term) noexcept
    {
        // Without tables or single pieces every piece is a cubic.
        if (! routes.tables && routes.singlePieces == 0)
            return cubicProducts (g, term);

        const auto zero = Quad::all (0.0);
        Quad rows[4] = { zero, zero, zero, zero };

        if (g.cubic != 0)
            addCubics (g, *term.table, rows);

        Quad moments[4] = { zero, zero, zero, zero };

        if (g.crossing != 0)
            addCrossings (g, *term.table, moments);

        if (routes.tables)
            tables::addMoments (tables::Families (*term.table), plan, g.a, g.length, g.tableMask, moments);

        if (routes.singlePieces != 0)
            addSinglePieces (g, routes.integratorPieces, term, moments);

        project (moments, rows);
        return Quad::all (term.scale) * Quad::sums (rows[0], rows[1], rows[2], rows[3]);
    }

    /** One channel's four products (the output and the three open ones) for
        its interval's pieces from a to b: (row 0, row 1, row 2, row 3). */
    template <typename Quad>
    TAMBERLIN_INLINE_BODY Quad channelProducts (const Quad& a, const Quad& b, const DriveTerms& drive) noexcept
    {
        const auto g = describe (a, b);
        tables::Plan plan;
        Routes routes;

        if (g.cubic != Quad::allLanes)
        {
            if (g.table != 0 && g.integrator == 0)
                tables::plan (g.a, g.b, g.extent, g.magnitude, g.table, plan);

            const bool integratorTakesAll = g.integrator != 0 || plan.integrator;
            routes.tables = g.table != 0 && ! integratorTakesAll;
            routes.integratorPieces = integratorTakesAll ? Quad::allLanes & ~g.cubic : 0;
            routes.singlePieces = g.point | routes.integratorPieces;
        }

        auto products = curveProducts (g, plan, routes, drive.terms[0]);

        for (int t = 1; t < drive.count; ++t)
            products = products + curveProducts (g, plan, routes, drive.terms[t]);

        return products;
    }

    /** True when every piece of both channels' first n intervals has the
        length of a cubic (short, but not a point), as the gentle signals and
        drives of most music give: then the channels are worth taking together. */
    template <typename Quad, std::size_t size>
    TAMBERLIN_INLINE_BODY bool allCubicLengths (const Quad (&starts)[2][size], const Quad (&ends)[2][size], int n) noexcept
    {
        auto longest = Quad::all (0.0), shortest = Quad::all (MomentIntegrator::minimumTableLength);

        for (int c = 0; c < 2; ++c)
        {
            for (int i = 0; i < n; ++i)
            {
                const auto length = (ends[c][i] - starts[c][i]).abs();
                longest = max (length, longest);
                shortest = min (length, shortest);
            }
        }

        return ((longest < Quad::all (MomentIntegrator::minimumTableLength)) & (Quad::all (nearlyEqual) < shortest)).lanes()
               == Quad::allLanes;
    }

    /** Both channels' products at once, their eight pieces side by side, when
        every piece of both is a cubic (the usual case at moderate drive):
        lane for lane what channelProducts gives, with the two channels' work
        interleaved. False, doing nothing, when some piece takes another way. */
    template <typename Quad>
    TAMBERLIN_INLINE_BODY bool stereoCubicProducts (const Quad& leftStarts, const Quad& leftEnds, const Quad& rightStarts,
                                                    const Quad& rightEnds, const DriveTerms& drive, Quad& left, Quad& right) noexcept
    {
        using Stereo = QuadPair<Quad>;
        const auto g = describe (Stereo { leftStarts, rightStarts }, Stereo { leftEnds, rightEnds });

        if (g.cubic != Stereo::allLanes)
            return false;

        auto products = cubicProducts (g, drive.terms[0]);

        for (int t = 1; t < drive.count; ++t)
            products = products + cubicProducts (g, drive.terms[t]);

        left = products.l;
        right = products.r;
        return true;
    }

    /** Each channel's pieces from the points p (both channels side by side
        in each point): starts p0 .. p3, ends p1 .. p4. */
    template <typename Quad>
    TAMBERLIN_INLINE_BODY void piecesOf (const DoublePair (&p)[5], Quad& leftStarts, Quad& leftEnds, Quad& rightStarts, Quad& rightEnds) noexcept
    {
        const auto starts01 = Quad::fromPairs (p[0], p[1]), starts23 = Quad::fromPairs (p[2], p[3]);
        const auto ends01 = Quad::fromPairs (p[1], p[2]), ends23 = Quad::fromPairs (p[3], p[4]);
        leftStarts = Quad::evens (starts01, starts23);
        leftEnds = Quad::evens (ends01, ends23);
        rightStarts = Quad::odds (starts01, starts23);
        rightEnds = Quad::odds (ends01, ends23);
    }

    /** The four products of both channels side by side, from each channel's. */
    template <typename Quad>
    TAMBERLIN_INLINE_BODY void bothChannels (const Quad& left, const Quad& right, DoublePair (&contribution)[4]) noexcept
    {
        contribution[0] = DoublePair::firsts (left.low(), right.low());
        contribution[1] = DoublePair::seconds (left.low(), right.low());
        contribution[2] = DoublePair::firsts (left.high(), right.high());
        contribution[3] = DoublePair::seconds (left.high(), right.high());
    }

    /** Both channels' four products for the paths through p. */
    template <typename Quad>
    TAMBERLIN_INLINE_BODY void integrate (const DoublePair (&p)[5], const DriveTerms& drive, DoublePair (&contribution)[4]) noexcept
    {
        Quad starts[2], ends[2];
        piecesOf (p, starts[0], ends[0], starts[1], ends[1]);
        bothChannels (channelProducts (starts[0], ends[0], drive), channelProducts (starts[1], ends[1], drive), contribution);
    }
}
