#pragma once

#include "ShaperMoments.h"

#include <array>

/** Hands the cumulative integrals at the end of one segment integration to
    the next one, which starts there. Lives inside one intervalMoments() call. */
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
    /** The moments of the curve of mode along the straight path a -> b
        (a may exceed b). Reads and updates the cache. */
    static ShaperMoments segmentMoments (double a, double b, int mode, MomentCache& cache) noexcept;

    /** The moments along the path through p0 .. p4 over the unit interval,
        each of the four pieces taking a quarter of it. */
    static ShaperMoments intervalMoments (const std::array<double, 5>& points, int mode) noexcept;
};
