/*
 * Builds and queries per-mode tables of a drive curve on a uniform grid, each segment a cubic in u
 * = (x - x_j) / h that matches the exact curve's value and slope at both ends. create() fills the
 * segments and held limits, then derives from them a binary pyramid of segment moments, global and
 * local prefix integrals with per-segment partial-integral polynomials, and the coefficient jumps
 * at grid points. forMode() hands out one table per mode, each built once behind a function-local
 * static and only read afterwards. valueAt() and momentsByPyramid() evaluate the built cubics and
 * pyramid.
 */
#include "ShaperTable.h"

#include "DriveMode.h"
#include "ShaperCurves.h"
#include "common/ExactlyEqual.h"

#include <algorithm>
#include <cmath>

namespace
{
    constexpr double h = ShaperTable::gridStep;

    // Only called with n >= 1, since clz of 0 is undefined; for example 5 gives 31 - 29 = 2.
    inline int floorLog2 (unsigned int n) noexcept
    {
        return 31 - __builtin_clz (n);
    }

    inline int trailingZeros (unsigned int n) noexcept
    {
        // ctz of 0 is undefined, so 0 is mapped to 32; for example 12 (binary 1100) gives 2.
        return n == 0 ? 32 : __builtin_ctz (n);
    }

    // The unit moments mu_0 .. mu_3 of a segment's cubic.
    inline std::array<double, 4> unitMoments (const ShaperTable::Segment& s) noexcept
    {
        std::array<double, 4> mu {};

        // Integral over u in [0, 1] of u^m times the cubic is the sum of c_i / (m + i + 1); a
        // constant 1 gives 1, 1/2, 1/3, 1/4.
        for (int m = 0; m < 4; ++m)
            mu[static_cast<std::size_t> (m)] = s.c0 / (m + 1) + s.c1 / (m + 2) + s.c2 / (m + 3) + s.c3 / (m + 4);

        return mu;
    }

    // The integrals over a whole segment of F (x - origin)^k, with d = x_j - origin.
    ShaperTable::Cumulative segmentIntegrals (const ShaperTable::Segment& s, double d) noexcept
    {
        const auto mu = unitMoments (s);
        // Substitutes x = x_j + h u, so x - origin = d + h u and dx = h du, then expands each
        // power binomially over the unit moments.
        return { h * mu[0],
                 h * (d * mu[0] + h * mu[1]),
                 h * (d * d * mu[0] + 2.0 * d * h * mu[1] + h * h * mu[2]),
                 h * (d * d * d * mu[0] + 3.0 * d * d * h * mu[1] + 3.0 * d * h * h * mu[2] + h * h * h * mu[3]) };
    }

    // Coefficients in u of the integral from x_j to x_j + h u of F(x) (x - origin)^k dx;
    // byPower[p] holds the factor of u^(p + 1), since the reader multiplies by u once more.
    ShaperTable::PartialIntegrals partialIntegrals (const ShaperTable::Segment& s, double d) noexcept
    {
        const double c[4] = { s.c0, s.c1, s.c2, s.c3 };
        double dPow[4], hPow[5];

        for (int p = 0; p < 4; ++p)
            dPow[p] = std::pow (d, p);

        for (int p = 1; p < 5; ++p)
            hPow[p] = std::pow (h, p);

        ShaperTable::PartialIntegrals result;

        for (int k = 0; k < 4; ++k)
            for (int i = 0; i < 4; ++i)
                for (int m = 0; m <= k; ++m)
                    result.byPower[i + m][k] += c[i] * ShaperMoments::binomial[k][m] * dPow[k - m] * hPow[m + 1] / (i + m + 1);

        return result;
    }

    // Compensated running sum, one compensation term per power.
    struct KahanSum
    {
        // One compensation term per power, so each of the four sums keeps its own lost low-order
        // bits.
        ShaperTable::Cumulative sum {}, compensation {};

        void add (const ShaperTable::Cumulative& v, double sign) noexcept
        {
            for (std::size_t k = 0; k < 4; ++k)
            {
                // The sign lets the downward pass subtract through the same compensated step.
                const auto y = sign * v[k] - compensation[k];
                const auto t = sum[k] + y;
                compensation[k] = (t - sum[k]) - y;
                sum[k] = t;
            }
        }
    };

    // Integrals of the segments [first, centre) and [centre, end) measured from the grid point centre.
    void fillPrefix (const std::vector<ShaperTable::Segment>& segments, std::vector<ShaperTable::Cumulative>& prefix,
                     int first, int centre, int end, double origin)
    {
        // Afterwards prefix[n] is the signed integral from grid point centre to grid point n; with
        // centre 5, prefix[3] is minus segments 3 and 4.
        prefix[static_cast<std::size_t> (centre)] = {};

        KahanSum up;

        for (int j = centre; j < end; ++j)
        {
            up.add (segmentIntegrals (segments[static_cast<std::size_t> (j)], ShaperTable::gridX (j) - origin), 1.0);
            prefix[static_cast<std::size_t> (j + 1)] = up.sum;
        }

        KahanSum down;

        for (int j = centre - 1; j >= first; --j)
        {
            down.add (segmentIntegrals (segments[static_cast<std::size_t> (j)], ShaperTable::gridX (j) - origin), -1.0);
            prefix[static_cast<std::size_t> (j)] = down.sum;
        }
    }

    struct Curve
    {
        double (*value) (double);
        double (*slope) (double);
    };

    Curve curveForMode (int mode) noexcept
    {
        switch (DriveMode::normalise (mode))
        {
            case DriveMode::tube: return { ShaperCurves::tube<double>, ShaperCurves::tubeSlope<double> };
            case DriveMode::sat:  return { ShaperCurves::sat<double>, ShaperCurves::satSlope<double> };
            default:              return { ShaperCurves::tape<double>, ShaperCurves::tapeSlope<double> };
        }
    }
}

//==============================================================================
ShaperTable ShaperTable::create (int mode)
{
    const auto curve = curveForMode (mode);
    // Arguments are held to the input range, as evaluateShaper does.
    const auto f = [&curve] (double x) { return curve.value (std::clamp (x, -inputLimit, inputLimit)); };
    const auto slope = [&curve] (double x) { return curve.slope (std::clamp (x, -inputLimit, inputLimit)); };

    ShaperTable table;
    table.segments.resize (numSegments);

    for (int j = 0; j < numSegments; ++j)
    {
        const auto x0 = gridX (j), x1 = gridX (j + 1);
        const auto f0 = f (x0), f1 = f (x1);
        // Slopes are scaled by h because the cubic runs in u, where dF/du = F'(x) h.
        const auto m0 = slope (x0) * h, m1 = slope (x1) * h;

        auto& s = table.segments[static_cast<std::size_t> (j)];
        s.c0 = f0;
        s.c1 = m0;
        s.c2 = 3.0 * (f1 - f0) - 2.0 * m0 - m1;
        // Hermite form: c0 + c1 + c2 + c3 = f1 and c1 + 2 c2 + 3 c3 = m1, so neighbouring segments
        // meet in value and slope.
        s.c3 = 2.0 * (f0 - f1) + m0 + m1;
    }

    // The held values outside the grid, read by the tails and the pyramid's padding leaves.
    table.lowLimit = f (-inputLimit);
    table.highLimit = f (inputLimit);

    // Every build below reads the segments, and the pyramid also reads highLimit, so the limits
    // must be set first.
    table.buildMomentPyramid();
    table.buildGlobalIntegrals();
    table.buildLocalIntegrals();
    table.buildGridJumps();
    return table;
}

void ShaperTable::buildGridJumps()
{
    // Entry 0 has no segment before it and stays default.
    gridJumps.assign (numSegments, GridJump {});

    for (std::size_t j = 1; j < gridJumps.size(); ++j)
    {
        const auto& before = segments[j - 1];
        const auto& after = segments[j];
        // At u = 1 the earlier cubic's half second derivative is c2 + 3 c3 and its sixth third
        // derivative is c3; the later one has c2 and c3 at u = 0, so each jump is earlier minus
        // later.
        gridJumps[j] = { (before.c2 - after.c2) + 3.0 * before.c3, before.c3 - after.c3 };
    }
}

const ShaperTable& ShaperTable::buildTape()
{
    static const ShaperTable table = create (DriveMode::tape);
    return table;
}

const ShaperTable& ShaperTable::buildTube()
{
    static const ShaperTable table = create (DriveMode::tube);
    return table;
}

const ShaperTable& ShaperTable::buildSat()
{
    static const ShaperTable table = create (DriveMode::sat);
    return table;
}

const ShaperTable& ShaperTable::forMode (int mode)
{
    // One once-only check per call once built. A build that throws leaves its
    // own static unbuilt, so the next call tries again from there.
    struct Shared
    {
        const ShaperTable* byMode[DriveMode::numModes];
    };

    // The first call builds all three tables; slots follow Tape 0, Tube 1, Sat 2.
    static const Shared shared { { &buildTape(), &buildTube(), &buildSat() } };
    return *shared.byMode[DriveMode::normalise (mode)];
}

//==============================================================================
void ShaperTable::buildMomentPyramid()
{
    // Heap layout: node n has children 2n and 2n + 1, leaf j sits at numPyramidLeaves + j, and
    // slot 0 is unused.
    pyramid.assign (numPyramidNodes, ShaperMoments {});

    for (int j = 0; j < numPyramidLeaves; ++j)
    {
        auto& leaf = pyramid[static_cast<std::size_t> (numPyramidLeaves + j)];

        if (j < numSegments)
        {
            const auto& s = segments[static_cast<std::size_t> (j)];
            leaf = cubicMoments (s.c0, s.c1, s.c2, s.c3);
        }
        else
        {
            // Padding leaves past the last segment hold the high limit, so nodes spanning past the
            // grid stay defined.
            leaf = ShaperMoments::constant (highLimit);
        }
    }

    // Each inner node: its two children laid side by side on the unit interval.
    for (int n = numPyramidLeaves - 1; n >= 1; --n)
    {
        const auto& a = pyramid[static_cast<std::size_t> (2 * n)];
        const auto& b = pyramid[static_cast<std::size_t> (2 * n + 1)];
        auto& node = pyramid[static_cast<std::size_t> (n)];
        // Child a fills [0, 1/2] and b fills [1/2, 1]; with s = (1 + t) / 2 for b, each moment
        // gains a factor 1 / 2^(k + 1) and b's moments mix binomially.
        node.m0 = (a.m0 + b.m0) / 2.0;
        node.m1 = (a.m1 + b.m0 + b.m1) / 4.0;
        node.m2 = (a.m2 + b.m0 + 2.0 * b.m1 + b.m2) / 8.0;
        node.m3 = (a.m3 + b.m0 + 3.0 * b.m1 + 3.0 * b.m2 + b.m3) / 16.0;
    }
}

void ShaperTable::buildGlobalIntegrals()
{
    globalPrefix.assign (numSegments + 1, Cumulative {});
    globalCoefficients.assign (numSegments, PartialIntegrals {});

    for (int j = 0; j < numSegments; ++j)
        globalCoefficients[static_cast<std::size_t> (j)] = partialIntegrals (segments[static_cast<std::size_t> (j)], gridX (j));

    fillPrefix (segments, globalPrefix, 0, centreIndex, numSegments, 0.0);
}

void ShaperTable::buildLocalIntegrals()
{
    for (int set = 0; set < 2; ++set)
    {
        auto& prefix = localPrefix[static_cast<std::size_t> (set)];
        auto& coefficients = localCoefficients[static_cast<std::size_t> (set)];
        prefix.assign (numSegments + 1, Cumulative {});
        coefficients.assign (numSegments, PartialIntegrals {});

        // Set 0 centres blocks at 32 + 64 m, set 1 at 64 m; each block owns
        // the segments within 32 of its centre, so every segment has one owner per set.
        const int firstCentre = set == 0 ? localBlockHalfWidth : 0;

        // For example, set 0 with centre 32 covers segments 0 to 63, set 1 with centre 64 covers
        // 32 to 95; a centre may equal numSegments, leaving only its downward half.
        for (int c = firstCentre; c <= numSegments; c += 2 * localBlockHalfWidth)
        {
            const int first = std::max (0, c - localBlockHalfWidth);
            const int end = std::min (numSegments, c + localBlockHalfWidth);

            for (int j = first; j < end; ++j)
                coefficients[static_cast<std::size_t> (j)] = partialIntegrals (segments[static_cast<std::size_t> (j)], (j - c) * h);

            // The next block's downward pass overwrites this block's prefix[end]; lookups clamp
            // the segment below block + half width, so they read only entries their own block
            // wrote.
            fillPrefix (segments, prefix, first, c, end, gridX (c));
        }
    }
}

//==============================================================================
double ShaperTable::valueAt (double x) const noexcept
{
    // Outside the grid the curve is held at its limits.
    if (x <= -inputLimit)
        return lowLimit;

    if (x >= inputLimit)
        return highLimit;

    const int j = segmentIndex (x);
    const auto u = (x + inputLimit) * gridScale - j;
    const auto& s = segments[static_cast<std::size_t> (j)];
    // Horner evaluation of the segment's cubic at u in [0, 1).
    return ((s.c3 * u + s.c2) * u + s.c1) * u + s.c0;
}

ShaperMoments ShaperTable::momentsByPyramid (double a, double b) const noexcept
{
    // Equal ends give no length to divide by, so the path is the constant value there.
    if (quill::exactlyEqual (a, b))
        return ShaperMoments::constant (valueAt (a));

    const bool swapped = a > b;

    // Works on the ascending path and mirrors at the end, so a walk b -> a gets y(1 - s).
    if (swapped)
        std::swap (a, b);

    // Pieces are placed in fractions of the whole interval.
    const auto length = b - a;
    ShaperMoments result;

    const auto addPiece = [&] (const ShaperMoments& unit, double start, double span)
    {
        // Each piece lands at its offset and span as fractions of the whole; with a = 0, b = 4, a
        // piece from 1 spanning 2 gets offset 0.25 and scale 0.5.
        result += unit.remappedUnchecked ((start - a) / length, span / length);
    };

    if (a < -inputLimit)
        addPiece (ShaperMoments::constant (lowLimit), a, std::min (-inputLimit, b) - a);

    const auto lo = std::max (a, -inputLimit);
    const auto hi = std::min (b, inputLimit);

    if (hi > lo)
    {
        const int j = segmentIndex (lo);
        const auto e = std::min (gridX (j + 1), hi);
        // The first, possibly partial, segment runs from lo to its end or to hi, whichever comes
        // first.
        addPiece (partialSegmentMoments (segments[static_cast<std::size_t> (j)], (lo - gridX (j)) * gridScale, (e - lo) * gridScale),
                  lo, e - lo);

        if (hi > e)
        {
            int u = j + 1;
            // Index of the last grid point at or below hi; whole segments run from u up to it.
            const int stop = clampedFloor ((hi + inputLimit) * gridScale, 0, numSegments);

            // The largest aligned runs of whole segments, one pyramid node each.
            while (u < stop)
            {
                // Largest run that both fits before stop and starts on a multiple of its length;
                // with u = 6 and stop = 20 the runs are 6-7, 8-15, 16-19.
                const int level = std::min (floorLog2 (static_cast<unsigned int> (stop - u)),
                                            trailingZeros (static_cast<unsigned int> (u)));
                const auto& node = pyramid[static_cast<std::size_t> ((u + numPyramidLeaves) >> level)];
                addPiece (node, gridX (u), (1 << level) * h);
                u += 1 << level;
            }

            // The last partial segment after stop; the bound on stop keeps the index inside when
            // hi reaches the input limit.
            if (stop < numSegments && hi > gridX (stop))
                addPiece (partialSegmentMoments (segments[static_cast<std::size_t> (stop)], 0.0, (hi - gridX (stop)) * gridScale),
                          gridX (stop), hi - gridX (stop));
        }
    }

    if (b > inputLimit)
        addPiece (ShaperMoments::constant (highLimit), std::max (inputLimit, a), b - std::max (inputLimit, a));

    return swapped ? result.mirrored() : result;
}
