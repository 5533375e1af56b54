#pragma once

// The moment integrator's body, inlined into each instruction set's build of
// the drive stage (AntialiasedShaperPaths.h) and into the integrator's own
// entry (MomentIntegrator.cpp); only those include this.

#include "InstructionSet.h"
#include "MomentIntegrator.h"
#include "ShaperCurves.h"
#include "ShaperTable.h"
#include "Simd.h"

#include <algorithm>
#include <cmath>
#include "common/ExactlyEqual.h"

namespace moment_detail
{
    constexpr double limit = ShaperTable::inputLimit;
    constexpr double scale = ShaperTable::gridScale;
    constexpr int lastSegment = ShaperTable::numSegments - 1;

    constexpr double nearlyEqual = MomentIntegrator::nearlyEqualLength;
    constexpr double minimumTableLength = MomentIntegrator::minimumTableLength;
    constexpr double longRelativeLength = 0.0625;
    constexpr double globalRange = 1.0e6;
    constexpr double blockReach = 0.25;          // a local block covers its centre +- a quarter unit
    constexpr int blockSpacing = 32;             // local block centres lie on every 32nd grid point

    using Cumulative = ShaperTable::Cumulative;

    inline Cumulative asCumulative (const ShaperMoments& m) noexcept
    {
        return { m.m0, m.m1, m.m2, m.m3 };
    }

    // prefix + the four partial-integral polynomials at u, Horner form with no
    // constant term, two polynomials to a register. The zeros above a
    // polynomial's degree leave its sum exactly as if it started at its top.
    TAMBERLIN_INLINE_BODY Cumulative readCumulative (const Cumulative& prefix, const ShaperTable::PartialIntegrals& p, double u) noexcept
    {
        constexpr int top = ShaperTable::PartialIntegrals::numPowers - 1;
        const auto x = DoublePair::all (u);
        auto low = DoublePair::load (&p.byPower[top][0]), high = DoublePair::load (&p.byPower[top][2]);

        for (int power = top - 1; power >= 0; --power)
        {
            low = low * x + DoublePair::load (&p.byPower[power][0]);
            high = high * x + DoublePair::load (&p.byPower[power][2]);
        }

        low = DoublePair::load (&prefix[0]) + low * x;
        high = DoublePair::load (&prefix[2]) + high * x;
        return { low.first(), low.second(), high.first(), high.second() };
    }

    // I_k(x): the integral from 0 to x of F(t) t^k dt.
    TAMBERLIN_INLINE_BODY Cumulative globalCumulative (const ShaperTable& table, double x) noexcept
    {
        if (x <= -limit || x >= limit)
        {
            const bool below = x <= -limit;
            const auto& prefix = table.globalPrefix[below ? 0 : static_cast<std::size_t> (ShaperTable::numSegments)];
            const auto edge = below ? -limit : limit;
            const auto tail = asCumulative (ShaperMoments::constant (below ? table.lowLimit : table.highLimit)
                                                .remappedUnchecked (edge, x - edge));
            return { prefix[0] + tail[0], prefix[1] + tail[1], prefix[2] + tail[2], prefix[3] + tail[3] };
        }

        const int n = clampedFloor (x * scale + ShaperTable::centreIndex, 0, lastSegment);
        const auto u = x * scale - (n - ShaperTable::centreIndex);
        return readCumulative (table.globalPrefix[static_cast<std::size_t> (n)], table.globalCoefficients[static_cast<std::size_t> (n)], u);
    }

    // J_k(x): the integral from a local block's centre to x of F(t) (t - centre)^k dt.
    TAMBERLIN_INLINE_BODY Cumulative localCumulative (const ShaperTable& table, int block, double x) noexcept
    {
        const auto set = static_cast<std::size_t> (block % (2 * blockSpacing) == 0 ? 1 : 0);   // set 1: centres on multiples of 64
        const int n = clampedFloor (x * scale + ShaperTable::centreIndex, 0, std::min (block + ShaperTable::localBlockHalfWidth - 1, lastSegment));
        const auto u = x * scale - (n - ShaperTable::centreIndex);
        return readCumulative (table.localPrefix[set][static_cast<std::size_t> (n)], table.localCoefficients[set][static_cast<std::size_t> (n)], u);
    }

    // The moments along a -> b from the cumulative integrals at both ends, measured from origin.
    TAMBERLIN_INLINE_BODY ShaperMoments fromCumulative (const Cumulative& atA, const Cumulative& atB, double a, double b, double origin) noexcept
    {
        const auto d0 = atB[0] - atA[0], d1 = atB[1] - atA[1], d2 = atB[2] - atA[2], d3 = atB[3] - atA[3];
        const auto r = 1.0 / (b - a);
        const auto q = (a - origin) * r;
        const auto r2 = r * r, r3 = r2 * r, r4 = r3 * r;

        ShaperMoments m;
        m.m0 = d0 * r;
        m.m1 = d1 * r2 - q * m.m0;
        m.m2 = d2 * r3 - 2.0 * q * d1 * r2 + q * q * m.m0;
        m.m3 = d3 * r4 - 3.0 * q * d2 * r3 + 3.0 * q * q * d1 * r2 - q * q * q * m.m0;
        return m;
    }

    inline bool within (double x, double lo, double hi) noexcept  { return x >= lo && x <= hi; }

    /** The moments of the curve along a -> b, as MomentIntegrator::segmentMoments. */
    TAMBERLIN_INLINE_BODY ShaperMoments segmentMoments (double a, double b, int mode, const ShaperTable& table, MomentCache& cache) noexcept
        {
        const auto l = b - a;

        // 1: nearly equal ends: the straight line between the exact end values.
        if (std::abs (l) <= nearlyEqual)
        {
            return ShaperMoments::linear (evaluateShaper (a, mode), evaluateShaper (b, mode));
        }

        // 2: both ends in one constant tail.
        if (a <= -limit && b <= -limit)
            return ShaperMoments::constant (table.lowLimit);

        if (a >= limit && b >= limit)
            return ShaperMoments::constant (table.highLimit);

        // 3: both ends in one segment: its cubic re-expanded along the path.
        if (a >= -limit && a < limit && b >= -limit && b < limit)
        {
            const int j = ShaperTable::segmentIndex (a);

            if (j == ShaperTable::segmentIndex (b))
            {
                return ShaperTable::partialSegmentMoments (table.segments[static_cast<std::size_t> (j)], (a + limit) * scale - j, l * scale);
            }
        }

        // 4: long path: the global tables, origin 0.
        const auto reach = std::max (std::abs (a), std::abs (b));

        if (std::abs (l) >= minimumTableLength && std::abs (l) >= longRelativeLength * reach && reach <= globalRange)
        {
            const auto atA = (cache.valid && cache.tag == MomentCache::globalTag && quill::exactlyEqual (cache.lastEnd, a))
                                 ? cache.cumulative
                                 : globalCumulative (table, a);
            const auto atB = globalCumulative (table, b);

            cache.lastEnd = b;
            cache.cumulative = atB;
            cache.valid = true;
            cache.tag = MomentCache::globalTag;
            return fromCumulative (atA, atB, a, b, 0.0);
        }

        // 5: medium path inside one local block, origin at the block's centre.
        if (std::abs (l) >= minimumTableLength && within (a, -limit, limit) && within (b, -limit, limit))
        {
            const bool fitsCachedBlock = cache.valid && cache.tag == MomentCache::localTag && quill::exactlyEqual (cache.lastEnd, a)
                                         && within (a, cache.blockCentre - blockReach, cache.blockCentre + blockReach)
                                         && within (b, cache.blockCentre - blockReach, cache.blockCentre + blockReach);

            int block = cache.block;
            double centre = cache.blockCentre;
            bool usable = fitsCachedBlock;

            if (! fitsCachedBlock)
            {
                // The nearest multiple of 32 to the midpoint's grid position, halves going up.
                const auto midGrid = ((a + b) / 2.0 + limit) * scale;
                block = blockSpacing * clampedFloor ((midGrid + blockSpacing / 2.0) / blockSpacing, 0, ShaperTable::numSegments / blockSpacing);
                centre = block / scale - limit;
                usable = within (a, centre - blockReach, centre + blockReach) && within (b, centre - blockReach, centre + blockReach);
            }

            if (usable)
            {
                const auto atA = fitsCachedBlock ? cache.cumulative : localCumulative (table, block, a);
                const auto atB = localCumulative (table, block, b);

                cache.lastEnd = b;
                cache.cumulative = atB;
                cache.blockCentre = centre;
                cache.valid = true;
                cache.tag = MomentCache::localTag;
                cache.block = block;
                return fromCumulative (atA, atB, a, b, centre);
            }
        }

        // 6: everything else by direct summation.
        return table.momentsByPyramid (a, b);
    }
}
