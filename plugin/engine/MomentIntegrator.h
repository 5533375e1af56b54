#pragma once

#include "ShaperMoments.h"

#include <array>

struct ShaperTable;

/** Hands the cumulative integrals at the end of one segment integration to
    the next one, which starts there. Lives for the four pieces of one
    interval and one curve. */
struct MomentCache
{
    static constexpr int globalTag = 0;
    static constexpr int localTag = 64;

    double lastEnd = 0.0;
    std::array<double, 4> cumulative {};
    bool valid = false;
    double blockCentre = 0.0;
    int tag = globalTag;
    int block = 0;
};

/** Integrals of the tabulated drive curve along straight input paths,
    weighted by the powers 0..3 of the position along the path. */
struct MomentIntegrator
{
    /** Paths no longer than this take the straight line between the exact
        curve values at their ends. */
    static constexpr double nearlyEqualLength = 1.0e-6;

    /** Shorter paths never use the cumulative tables: they would lose too
        much in the conversion from integrals. */
    static constexpr double minimumTableLength = 0.02;

    /** The moments of the curve of mode along the straight path a -> b
        (a may exceed b). Reads and updates the cache. */
    static ShaperMoments segmentMoments (double a, double b, int mode, MomentCache& cache) noexcept;

    /** The same with the mode's table (ShaperTable::forMode) already at hand. */
    static ShaperMoments segmentMoments (double a, double b, int mode, const ShaperTable& table, MomentCache& cache) noexcept;

    /** Adds the moments m of piece i (0..3) to those of the whole interval,
        in which the piece takes the quarter from i / 4. */
    static void addQuarter (ShaperMoments& interval, const ShaperMoments& m, int i) noexcept
    {
        const auto o = i / 4.0;
        interval.m0 += m.m0 / 4.0;
        interval.m1 += (o * m.m0 + m.m1 / 4.0) / 4.0;
        interval.m2 += (o * o * m.m0 + 2.0 * o * m.m1 / 4.0 + m.m2 / 16.0) / 4.0;
        interval.m3 += (o * o * o * m.m0 + 3.0 * o * o * m.m1 / 4.0 + 3.0 * o * m.m2 / 16.0 + m.m3 / 64.0) / 4.0;
    }
};
