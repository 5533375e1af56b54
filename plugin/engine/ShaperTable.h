#pragma once

#include "InstructionSet.h"
#include "ShaperCurves.h"
#include "ShaperMoments.h"
#include "Simd.h"

#include <array>
#include <cmath>
#include <vector>

/** Floors v and holds it to [lo, hi] (lo at least 0) before it becomes an
    integer, so that no input (NaN or infinity included) can give an index
    outside a table. Above lo, v is positive, where truncation is the floor:
    cheaper than std::floor on the baseline instruction set. */
inline int clampedFloor (double v, int lo, int hi) noexcept
{
    if (! (v > lo))
        return lo;

    if (v >= hi)
        return hi;

    return static_cast<int> (v);
}

/** One drive curve tabulated as 12288 cubic Hermite segments over [-48, 48),
    with the tables from which the antialiased shaper reads integrals of the
    curve weighted by powers of the position.

    The three tables are built once per process on the first forMode() call
    (on the preparing thread, never on the audio thread), shared by every
    engine and never written afterwards. A build that fails (out of memory)
    throws out of forMode(), leaves that table unbuilt and is tried again by
    the next call.
*/
struct ShaperTable
{
    static constexpr int numSegments = 12288;
    static constexpr int centreIndex = 6144;         // grid point of x = 0
    static constexpr double gridScale = 128.0;       // grid points per unit of x
    static constexpr double gridStep = 1.0 / gridScale;
    static constexpr double inputLimit = ShaperCurves::inputLimit;
    static constexpr int numPyramidLeaves = 16384;
    static constexpr int numPyramidNodes = 2 * numPyramidLeaves;
    static constexpr int localBlockHalfWidth = 32;   // segments each side of a block centre

    /** c0 + c1 u + c2 u^2 + c3 u^3 over the segment's local u in [0, 1]. */
    struct Segment
    {
        double c0 = 0.0, c1 = 0.0, c2 = 0.0, c3 = 0.0;
    };

    /** The unit moments of the cubic G + D s + E s^2 + H s^3 over s in [0, 1]:
        m_k = G / (k + 1) + D / (k + 2) + E / (k + 3) + H / (k + 4), two
        moments to a register. */
    static ShaperMoments cubicMoments (double g, double d, double e, double hh) noexcept
    {
        const auto moments = [=] (double k)
        {
            return DoublePair::all (g) / DoublePair::of (k + 1.0, k + 2.0) + DoublePair::all (d) / DoublePair::of (k + 2.0, k + 3.0)
                 + DoublePair::all (e) / DoublePair::of (k + 3.0, k + 4.0) + DoublePair::all (hh) / DoublePair::of (k + 4.0, k + 5.0);
        };

        double m[4];
        moments (0.0).store (m);
        moments (2.0).store (m + 2);
        return { m[0], m[1], m[2], m[3] };
    }

    /** A segment's cubic c0 + c1 u + c2 u^2 + c3 u^3 along the part from u0
        spanning w (local units), as G + D s + E s^2 + H s^3 over s in [0, 1].
        V is double, or a pair or quad of paths lane by lane. */
    template <typename V>
    static TAMBERLIN_INLINE_BODY void cubicAlongPath (const V& c0, const V& c1, const V& c2, const V& c3, const V& u0, const V& w, V (&out)[4]) noexcept
    {
        const auto c3x3 = 3.0 * c3;
        out[0] = ((c3 * u0 + c2) * u0 + c1) * u0 + c0;
        out[1] = ((c3x3 * u0 + 2.0 * c2) * u0 + c1) * w;
        out[2] = (c2 + c3x3 * u0) * w * w;
        out[3] = c3 * w * w * w;
    }

    /** A segment's cubic re-expanded over the part from u0 spanning w (local units). */
    static ShaperMoments partialSegmentMoments (const Segment& s, double u0, double w) noexcept
    {
        double cubic[4];
        cubicAlongPath (s.c0, s.c1, s.c2, s.c3, u0, w, cubic);
        return cubicMoments (cubic[0], cubic[1], cubic[2], cubic[3]);
    }

    /** The coefficients of P_k(u) = integral from x_j to x_j + u h of
        F(x) (x - origin)^k dx for k = 0..3, without constant terms:
        byPower[p][k] is the coefficient of u^(p + 1) in P_k, 0 above P_k's
        degree k + 4, so that the four polynomials are read side by side. */
    struct PartialIntegrals
    {
        static constexpr int numPowers = 7;
        double byPower[numPowers][4] {};
    };

    /** Cumulative integrals for k = 0..3. */
    using Cumulative = std::array<double, 4>;

    std::vector<Segment> segments;
    double lowLimit = 0.0;
    double highLimit = 0.0;
    std::vector<ShaperMoments> pyramid;
    std::array<std::vector<Cumulative>, 2> localPrefix;
    std::array<std::vector<PartialIntegrals>, 2> localCoefficients;
    std::vector<Cumulative> globalPrefix;
    std::vector<PartialIntegrals> globalCoefficients;

    /** Where the cubics of segments j - 1 and j part at grid point j: value
        and slope agree there, the square and cube terms jump by
        c2 (j - 1) - c2 (j) + 3 c3 (j - 1) and c3 (j - 1) - c3 (j). Derived
        from the segments for the drive stage's short pieces that cross the
        grid; entry 0 is not a crossing and holds zeros. */
    struct GridJump
    {
        double square = 0.0, cube = 0.0;
    };

    std::vector<GridJump> gridJumps;

    /** The shared table of a drive mode (Tube 1, Sat 2, anything else Tape).
        The first call builds all three; may throw std::bad_alloc then. */
    static const ShaperTable& forMode (int mode);

    static const ShaperTable& buildTape();
    static const ShaperTable& buildTube();
    static const ShaperTable& buildSat();

    void buildMomentPyramid();
    void buildGlobalIntegrals();
    void buildLocalIntegrals();
    void buildGridJumps();

    /** The moments of the tabulated curve along a -> b (either direction) by
        direct summation over segments and pyramid nodes. Any finite a and b. */
    ShaperMoments momentsByPyramid (double a, double b) const noexcept;

    /** The tabulated curve at x: the limits outside [-48, 48), the segment's cubic inside. */
    double valueAt (double x) const noexcept;

    /** Grid point j as x. */
    static constexpr double gridX (int j) noexcept  { return j * gridStep - inputLimit; }

    /** The segment holding x, for x in [-48, 48]; clamped so that no input
        (NaN included) gives an index outside the table. */
    static int segmentIndex (double x) noexcept
    {
        return clampedFloor ((x + inputLimit) * gridScale, 0, numSegments - 1);
    }

    /** A fresh table of a mode, not shared: segments, limits and every derived
        table. The one-time builders use it; may throw std::bad_alloc. */
    static ShaperTable create (int mode);
};
