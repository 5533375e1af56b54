#pragma once

// How the drive stage integrates the curve along both channels' pieces. The
// bodies are inlined into each instruction set's build of the stage's loop
// (AntialiasedShaper.cpp) and of its test entry (AntialiasedShaperPaths.cpp);
// only those include this.

#include "AntialiasedShaperSteps.h"
#include "InstructionSet.h"
#include "MomentIntegratorSteps.h"
#include "ShaperCurves.h"

#include <cstddef>

namespace shaper_detail::paths
{
    // The integral from 0 to s of (t - s)^2 t^k dt is s^(k + 3) times
    // squareJump[k], that of (t - s)^3 t^k is -s^(k + 4) times cubeJump[k].
    constexpr double squareJump[4] = { 1.0 / 3.0, 1.0 / 12.0, 1.0 / 30.0, 1.0 / 60.0 };
    constexpr double cubeJump[4] = { 1.0 / 4.0, 1.0 / 20.0, 1.0 / 60.0, 1.0 / 140.0 };

    // Where both lanes' paths lie on the grid, and how each lane of each piece
    // is integrated: in the vector (inside the tables' range and short, so at
    // most three grid points crossed), by the straight line between exact
    // curve values (nearly a point), or through the moment integrator (long,
    // or reaching past the tables).
    struct Geometry
    {
        DoublePair grid[5];       // grid positions of the points
        DoublePair segment[5];    // their segments, as whole numbers
        int index[5][2];          // the same as indices
        DoublePair width[4];      // the pieces' lengths in grid units
        DoublePair vector[4];     // mask of the lanes the vector integrates
        int pointLanes[4] {}, integratorLanes[4] {};
        bool integratorOnly[4] {};   // no lane of the piece takes a cubic
        bool special = false;     // some lane of some piece leaves the vector
    };

    TAMBERLIN_INLINE_BODY Geometry describe (const DoublePair (&p)[5]) noexcept
    {
        Geometry g;
        const auto limit = DoublePair::all (inputLimit), scale = DoublePair::all (gridScale);
        const auto lowest = DoublePair::all (0.0), highest = DoublePair::all (static_cast<double> (lastSegment));
        auto lo = p[0], hi = p[0];

        for (int i = 0; i < 5; ++i)
        {
            g.grid[i] = (p[i] + limit) * scale;

            // Held to the table first, so that no point gives an index outside it.
            g.segment[i] = min (max (g.grid[i], lowest), highest).truncated();
            g.segment[i].truncate (g.index[i]);
            lo = min (lo, p[i]);
            hi = max (hi, p[i]);
        }

        auto shortest = DoublePair::all (MomentIntegrator::minimumTableLength), longest = DoublePair::all (0.0);
        DoublePair magnitude[4];

        for (int i = 0; i < 4; ++i)
        {
            const auto length = p[i + 1] - p[i];
            g.width[i] = length * scale;
            magnitude[i] = length.abs();
            shortest = min (shortest, magnitude[i]);
            longest = max (longest, magnitude[i]);
        }

        // The usual case: every lane of every piece in the vector.
        const auto allLanes = DoublePair::all (0.0) < DoublePair::all (1.0);

        if (lo.lanesInside (-inputLimit, inputLimit) == 3 && hi.lanesInside (-inputLimit, inputLimit) == 3
            && longest.lanesBelow (MomentIntegrator::minimumTableLength) == 3 && shortest.lanesAtMost (nearlyEqual) == 0)
        {
            for (auto& mask : g.vector)
                mask = allLanes;

            return g;
        }

        g.special = true;

        for (int i = 0; i < 4; ++i)
        {
            g.pointLanes[i] = magnitude[i].lanesAtMost (nearlyEqual);
            const int vectorLanes = p[i].lanesInside (-inputLimit, inputLimit) & p[i + 1].lanesInside (-inputLimit, inputLimit)
                                  & magnitude[i].lanesBelow (MomentIntegrator::minimumTableLength) & ~g.pointLanes[i];
            g.integratorLanes[i] = 3 & ~(vectorLanes | g.pointLanes[i]);
            g.integratorOnly[i] = g.integratorLanes[i] == 3;
            g.vector[i] = DoublePair::of ((vectorLanes & 1) != 0 ? 1.0 : 0.0, (vectorLanes & 2) != 0 ? 1.0 : 0.0) != DoublePair::all (0.0);
        }

        return g;
    }

    // The moments of piece i from the grid points its vector lanes cross: what
    // the curve of each earlier segment adds over the cubic of the last one.
    // Neighbouring segments agree in value and slope at their common point, so
    // the difference is a jump in the square and cube terms there, whose
    // moments over the part of the piece before the point are single powers.
    TAMBERLIN_INLINE_BODY void addCrossings (const Geometry& g, int i, const ShaperTable& table, DoublePair (&moments)[4]) noexcept
    {
        const auto one = DoublePair::all (1.0);
        const auto from = g.segment[i], to = g.segment[i + 1];
        const auto count = (to - from).abs() & g.vector[i];
        const auto rising = from < to;
        const auto first = from + (rising & one);
        const auto step = DoublePair::select (rising, one, DoublePair::all (-1.0));
        const auto crossing = DoublePair::all (0.0) < count;
        const auto width = g.width[i];
        const auto inverseWidth = one / DoublePair::select (crossing, width, one);   // finite in every lane
        const auto widthTimesMagnitude = width * width.abs(), squareTimesMagnitude = width * widthTimesMagnitude;
        const auto lowest = one, highest = DoublePair::all (static_cast<double> (lastSegment));
        const int crossings = static_cast<int> (max (count, DoublePair::of (count.second(), count.first())).first());

        for (int m = 0; m < crossings; ++m)
        {
            const auto point = first + DoublePair::all (static_cast<double> (m)) * step;
            const auto active = DoublePair::all (static_cast<double> (m)) < count;
            int index[2];
            min (max (point, lowest), highest).truncate (index);

            // Per lane (c2, c3) of the segments before and after the point.
            const auto beforeL = DoublePair::load (&table.segments[static_cast<std::size_t> (index[0] - 1)].c2);
            const auto beforeR = DoublePair::load (&table.segments[static_cast<std::size_t> (index[1] - 1)].c2);
            const auto jumpL = beforeL - DoublePair::load (&table.segments[static_cast<std::size_t> (index[0])].c2);
            const auto jumpR = beforeR - DoublePair::load (&table.segments[static_cast<std::size_t> (index[1])].c2);
            const auto square = (DoublePair::of (jumpL.first(), jumpR.first()) + 3.0 * DoublePair::of (beforeL.second(), beforeR.second())) & active;
            const auto cube = DoublePair::of (jumpL.second(), jumpR.second()) & active;

            const auto s = (point - g.grid[i]) * inverseWidth;
            const auto a = square * widthTimesMagnitude;
            const auto b = cube * squareTimesMagnitude * s;
            auto power = s * s * s;

            for (int k = 0; k < 4; ++k)
            {
                moments[k] += power * (squareJump[k] * a - cubeJump[k] * b);
                power = power * s;
            }
        }
    }

    inline DoublePair withLane (DoublePair v, int lane, double x) noexcept
    {
        return lane == 0 ? DoublePair::of (x, v.second()) : DoublePair::of (v.first(), x);
    }

    // What the lanes that leave the vector keep from piece to piece for one
    // curve: the integrator's caches, and the exact curve at the points, each
    // worked out once (neighbouring near points share their end).
    struct SpecialLaneState
    {
        MomentCache caches[2];
        double exact[2][5];
        int known[2] {};

        double exactAt (const DoublePair (&p)[5], int lane, int point, int mode) noexcept
        {
            if (((known[lane] >> point) & 1) == 0)
            {
                exact[lane][point] = evaluateShaper (p[point].lane (lane), mode);
                known[lane] |= 1 << point;
            }

            return exact[lane][point];
        }
    };

    // The lanes that leave the vector: a near point takes the straight line
    // between exact curve values in place of its cubic; a piece for the moment
    // integrator gives its moments, and no cubic.
    TAMBERLIN_INLINE_BODY void replaceSpecialLanes (const Geometry& g, const DoublePair (&p)[5], int i, const ModeTerm& term,
                                                    SpecialLaneState& lanes, DoublePair (&along)[4], DoublePair (&moments)[4]) noexcept
    {
        for (int lane = 0; lane < 2; ++lane)
        {
            const auto a = p[i].lane (lane), b = p[i + 1].lane (lane);

            if ((g.pointLanes[i] >> lane) & 1)
            {
                const auto fa = lanes.exactAt (p, lane, i, term.mode), fb = lanes.exactAt (p, lane, i + 1, term.mode);
                along[0] = withLane (along[0], lane, fa);
                along[1] = withLane (along[1], lane, fb - fa);
                along[2] = withLane (along[2], lane, 0.0);
                along[3] = withLane (along[3], lane, 0.0);
            }
            else if ((g.integratorLanes[i] >> lane) & 1)
            {
                const auto m = moment_detail::segmentMoments (a, b, term.mode, *term.table, lanes.caches[lane]);
                const double values[4] = { m.m0, m.m1, m.m2, m.m3 };

                for (int k = 0; k < 4; ++k)
                {
                    along[k] = withLane (along[k], lane, 0.0);
                    moments[k] = withLane (moments[k], lane, moments[k].lane (lane) + values[k]);
                }
            }
        }
    }

    // Piece i's moments as moments of the interval, where it takes the quarter from i / 4.
    TAMBERLIN_INLINE_BODY void addQuarter (int i, const DoublePair (&moments)[4], DoublePair (&interval)[4]) noexcept
    {
        for (int k = 0; k < 4; ++k)
            for (int j = 0; j <= k; ++j)
                interval[k] += DoublePair::loadAligned (weights.quarter[i][k][j]) * moments[j];
    }

    // Both lanes' coefficients of a segment each, side by side.
    struct SegmentPair
    {
        DoublePair c0, c1, c2, c3;

        SegmentPair (const ShaperTable::Segment& l, const ShaperTable::Segment& r) noexcept
            : c0 (DoublePair::of (l.c0, r.c0)), c1 (DoublePair::of (l.c1, r.c1)),
              c2 (DoublePair::of (l.c2, r.c2)), c3 (DoublePair::of (l.c3, r.c3))
        {
        }
    };

    // One curve's share: its cubics into rows, its moments into interval.
    // lanes is null when no lane of any piece leaves the vector.
    TAMBERLIN_INLINE_BODY void integrateTerm (const Geometry& g, const DoublePair (&p)[5], int crossingPieces, const ModeTerm& term,
                                              SpecialLaneState* lanes, DoublePair (&rows)[4], DoublePair (&interval)[4]) noexcept
    {
        const auto zero = DoublePair::all (0.0);
        const auto& segments = term.table->segments;
        DoublePair termRows[4] = { zero, zero, zero, zero };
        DoublePair termInterval[4] = { zero, zero, zero, zero };
        const int* loaded = g.index[1];
        SegmentPair c (segments[static_cast<std::size_t> (loaded[0])], segments[static_cast<std::size_t> (loaded[1])]);

        for (int i = 0; i < 4; ++i)
        {
            if (lanes != nullptr && g.integratorOnly[i])
            {
                DoublePair along[4] = { zero, zero, zero, zero }, moments[4] = { zero, zero, zero, zero };
                replaceSpecialLanes (g, p, i, term, *lanes, along, moments);
                addQuarter (i, moments, termInterval);
                continue;
            }

            if (g.index[i + 1][0] != loaded[0] || g.index[i + 1][1] != loaded[1])
            {
                loaded = g.index[i + 1];
                c = SegmentPair (segments[static_cast<std::size_t> (loaded[0])], segments[static_cast<std::size_t> (loaded[1])]);
            }

            // The cubic of the segment the piece ends in, along the whole piece.
            DoublePair along[4];
            ShaperTable::cubicAlongPath (c.c0, c.c1, c.c2, c.c3, g.grid[i] - g.segment[i + 1], g.width[i], along);

            const bool crosses = ((crossingPieces >> i) & 1) != 0;
            const bool special = lanes != nullptr && (g.pointLanes[i] | g.integratorLanes[i]) != 0;

            if (crosses || special)
            {
                DoublePair moments[4] = { zero, zero, zero, zero };

                if (crosses)
                    addCrossings (g, i, *term.table, moments);

                if (special)
                    replaceSpecialLanes (g, p, i, term, *lanes, along, moments);

                addQuarter (i, moments, termInterval);
            }

            for (int n = 0; n < 4; ++n)
                for (int row = 0; row < 4; ++row)
                    termRows[row] += DoublePair::loadAligned (weights.stereo[i][n][row]) * along[n];
        }

        const auto k = DoublePair::all (term.scale);

        for (int row = 0; row < 4; ++row)
        {
            rows[row] += k * termRows[row];
            interval[row] += k * termInterval[row];
        }
    }

    /** Both channels' four products for the paths through p. */
    TAMBERLIN_INLINE_BODY void integrate (const DoublePair (&p)[5], const DriveTerms& drive, DoublePair (&contribution)[4]) noexcept
    {
        const auto g = describe (p);
        int crossingPieces = 0;

        for (int i = 0; i < 4; ++i)
            if ((g.segment[i] != g.segment[i + 1]).lanes() != 0)
                crossingPieces |= 1 << i;

        const auto zero = DoublePair::all (0.0);
        DoublePair rows[4] = { zero, zero, zero, zero };       // from the cubics, straight into the products
        DoublePair interval[4] = { zero, zero, zero, zero };   // from moments, projected at the end

        if (g.special)
        {
            for (int t = 0; t < drive.count; ++t)
            {
                SpecialLaneState lanes;
                integrateTerm (g, p, crossingPieces, drive.terms[t], &lanes, rows, interval);
            }
        }
        else
        {
            for (int t = 0; t < drive.count; ++t)
                integrateTerm (g, p, crossingPieces, drive.terms[t], nullptr, rows, interval);
        }

        for (int row = 0; row < 4; ++row)
            contribution[row] = rows[row];

        if (crossingPieces != 0 || g.special)
            for (int row = 0; row < 4; ++row)
                for (int k = 0; k < 4; ++k)
                    contribution[row] += DoublePair::loadAligned (weights.projection[row][k]) * interval[k];
    }
}
