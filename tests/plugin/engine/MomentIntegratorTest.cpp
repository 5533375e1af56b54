/*
 * Tests MomentIntegrator::segmentMoments path by path against quadrature from shaper_reference. It
 * also checks symmetry under reversal, reuse of one cache across consecutive pieces, the oracle's
 * combining of four pieces into one interval, and the handling of NaN and infinite ends. Each
 * interval case names the path it is meant to take. The first test checks both the moments and the
 * cache the call leaves behind, which tells the table paths from the rest. The moment checks run
 * every mode in turn at an absolute tolerance of 1e-12.
 */
#include "MomentIntegrator.h"

#include "ShaperOracle.h"
#include "ShaperReference.h"
#include "ShaperTable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>

namespace
{
    namespace ref = shaper_reference;

    const char* const modeNames[] = { "Tape", "Tube", "Sat" };

    // These are labels only; the integrator's path is not observed directly. Only the cache checks
    // in the first test separate global and local from the paths that leave no cache.
    enum class Path
    {
        nearlyEqual,   // |b - a| <= 1e-6: linear rule on the exact curve
        constantTail,  // both ends beyond one table end
        sameSegment,   // both ends in one segment: its cubic in closed form
        global,        // long: the global tables
        local,         // medium and inside one local block
        pyramid        // anything else: direct summation
    };

    struct IntervalCase
    {
        const char* why;
        double a, b;
        Path path;
    };

    // Offset that moves the medium case off the block it would otherwise sit in.
    constexpr double h = 1.0 / 128.0;

    // Ends may come in either order; several cases repeat another with a and b swapped, so
    // reversal is covered on most paths.
    const IntervalCase intervalCases[] = {
        { "nearly equal", 0.3, 0.3 + 5.0e-7, Path::nearlyEqual },
        { "equal", 1.5, 1.5, Path::nearlyEqual },
        { "nearly equal, wholly outside", -60.0, -60.0 + 1.0e-7, Path::nearlyEqual },
        { "wholly below", -60.0, -50.0, Path::constantTail },
        { "below, from the table end", -48.0, -1.0e3, Path::constantTail },
        { "wholly above", 48.0, 1.0e7, Path::constantTail },
        { "wholly above, reversed", 1.0e9, 50.0, Path::constantTail },
        { "one segment", 0.095, 0.1, Path::sameSegment },
        { "one segment, reversed", 0.1, 0.095, Path::sameSegment },
        { "first segment", -48.0, -47.995, Path::sameSegment },
        { "last segment", 47.995, 47.9999, Path::sameSegment },
        { "long, across both table ends", -50.0, 50.0, Path::global },
        { "long", 0.5, 1.5, Path::global },
        { "long, reversed", 3.0, 2.0, Path::global },
        { "long, through zero", -0.3, 0.7, Path::global },
        { "long, across the lower end", -100.0, -47.0, Path::global },
        { "long, across the upper end", 10.0, 60.0, Path::global },
        { "long, at the global range's edge", -1.0e6, 1.0e6, Path::global },
        { "block of set 1", 9.8, 10.2, Path::local },
        { "block of set 0", 10.1, 10.4, Path::local },
        { "block of set 0, negative", -10.2, -9.8, Path::local },
        { "block reaching the upper end", 47.6, 48.0, Path::local },
        { "last block", 47.9, 48.0, Path::local },
        { "first block", -48.0, -47.9, Path::local },
        { "short, over three segments", 0.1, 0.115, Path::pyramid },
        { "medium, one segment off its block", 9.75 + h, 10.25 + h, Path::pyramid },
        { "medium, spanning no block", 30.0, 31.5, Path::pyramid },
        { "across the upper end, not long", 47.9, 48.1, Path::pyramid },
        { "across the lower end, not long", -48.1, -47.9, Path::pyramid },
        { "across the upper end, reversed", 48.5, 47.5, Path::pyramid },
        { "beyond the global range", -2.0e6, 2.0e6, Path::pyramid },
    };

    // Prefixes the mode name, so a failure names both the curve and the case.
    std::string describe (const IntervalCase& c, int mode)
    {
        return std::string (modeNames[mode]) + ": " + c.why;
    }

    // Rounding in the conversion from cumulative integrals grows with the
    // magnitudes involved; the tolerance follows the largest moment in play.
    void expectMomentsNear (const ShaperMoments& actual, const std::array<double, 4>& expected, double tolerance, const std::string& what)
    {
        EXPECT_NEAR (actual.m0, expected[0], tolerance) << what;
        EXPECT_NEAR (actual.m1, expected[1], tolerance) << what;
        EXPECT_NEAR (actual.m2, expected[2], tolerance) << what;
        EXPECT_NEAR (actual.m3, expected[3], tolerance) << what;
    }

    // Compares two moment sets by unpacking the second into the expected-array form.
    void expectSameMoments (const ShaperMoments& a, const ShaperMoments& b, double tolerance, const std::string& what)
    {
        expectMomentsNear (a, { b.m0, b.m1, b.m2, b.m3 }, tolerance, what);
    }
}

TEST (MomentIntegrator, everyPathAgreesWithQuadratureOfTheTabulatedCurve)
{
    for (int mode = 0; mode < 3; ++mode)
    {
        // Called for every mode before its cases; the returned table is not used here.
        ShaperTable::forMode (mode);

        for (const auto& c : intervalCases)
        {
            // A fresh cache per case, so what it holds afterwards comes from this one call alone.
            MomentCache cache;
            const auto m = MomentIntegrator::segmentMoments (c.a, c.b, mode, cache);
            const auto what = describe (c, mode);
            // The nearly-equal rule takes the exact curve's end values, which
            // lie within interpolation error (not rounding) of the table.
            expectMomentsNear (m, ref::moments (c.a, c.b, mode, c.path == Path::nearlyEqual), 1.0e-12, what);

            // Only the table paths leave their cumulative integrals for the next piece.
            switch (c.path)
            {
                case Path::global:
                    // A global piece records the end it stopped at, so a next piece starting there
                    // can reuse its cumulative integrals.
                    EXPECT_TRUE (cache.valid) << what;
                    EXPECT_EQ (cache.tag, MomentCache::globalTag) << what;
                    EXPECT_EQ (cache.lastEnd, c.b) << what;
                    break;

                case Path::local:
                    EXPECT_TRUE (cache.valid) << what;
                    EXPECT_EQ (cache.tag, MomentCache::localTag) << what;
                    EXPECT_EQ (cache.lastEnd, c.b) << what;
                    // Local blocks start on multiples of 32, and both ends must lie within 0.25 of
                    // the block's centre.
                    EXPECT_EQ (cache.block % 32, 0) << what;
                    EXPECT_LE (std::abs (c.a - cache.blockCentre), 0.25) << what;
                    EXPECT_LE (std::abs (c.b - cache.blockCentre), 0.25) << what;
                    break;

                case Path::nearlyEqual:
                case Path::constantTail:
                case Path::sameSegment:
                case Path::pyramid:
                    // Closed-form and direct paths leave the cache invalid, so a following piece
                    // cannot reuse stale integrals.
                    EXPECT_FALSE (cache.valid) << what;
                    break;
            }
        }
    }
}

TEST (MomentIntegrator, reversedPathGivesTheMirroredMoments)
{
    for (int mode = 0; mode < 3; ++mode)
    {
        for (const auto& c : intervalCases)
        {
            // Separate caches keep the forward call's cached end from steering the backward call.
            MomentCache forwardCache, backwardCache;
            const auto forward = MomentIntegrator::segmentMoments (c.a, c.b, mode, forwardCache);
            const auto backward = MomentIntegrator::segmentMoments (c.b, c.a, mode, backwardCache);
            // mirrored() turns forward moments into those of the reversed traversal; the two must
            // agree to 1e-12 on every path.
            expectSameMoments (backward, forward.mirrored(), 1.0e-12, describe (c, mode));
        }
    }
}

TEST (MomentIntegrator, cachedEndOfOnePieceServesTheNext)
{
    // Each chain runs a to b, then b to c, with one cache, so the second piece starts where the
    // first piece's cached end lies. The tags show which tables each piece used, including
    // switches between local and global.
    const struct { const char* why; double a, b, c; int firstTag, secondTag; } chains[] = {
        { "global then global", 0.5, 1.5, 2.5, MomentCache::globalTag, MomentCache::globalTag },
        { "one block twice", 9.8, 10.0, 10.2, MomentCache::localTag, MomentCache::localTag },
        { "a block, then the next block", 9.8, 10.0, 10.3, MomentCache::localTag, MomentCache::localTag },
        { "a block, then the global tables", 9.8, 10.0, 12.0, MomentCache::localTag, MomentCache::globalTag },
        { "global, then a block", 6.0, 10.0, 10.2, MomentCache::globalTag, MomentCache::localTag },
    };

    for (int mode = 0; mode < 3; ++mode)
    {
        for (const auto& chain : chains)
        {
            const auto what = std::string (modeNames[mode]) + ": " + chain.why;
            MomentCache cache;
            const auto first = MomentIntegrator::segmentMoments (chain.a, chain.b, mode, cache);
            EXPECT_EQ (cache.tag, chain.firstTag) << what;
            const auto second = MomentIntegrator::segmentMoments (chain.b, chain.c, mode, cache);
            EXPECT_EQ (cache.tag, chain.secondTag) << what;

            // Reuse must not cost accuracy: both pieces still match quadrature to 1e-12.
            expectMomentsNear (first, ref::moments (chain.a, chain.b, mode), 1.0e-12, what);
            expectMomentsNear (second, ref::moments (chain.b, chain.c, mode), 1.0e-12, what);
        }
    }

    // The block of the second piece follows from the cache, not from its own midpoint.
    MomentCache cache;
    MomentIntegrator::segmentMoments (9.8, 10.0, 0, cache);
    // 9.8 to 10.0 lands in block 7424, and 10.0 to 10.2 keeps it. 10.2 to 10.45 moves on by one
    // block of 32, to 7456.
    EXPECT_EQ (cache.block, 7424);
    MomentIntegrator::segmentMoments (10.0, 10.2, 0, cache);
    EXPECT_EQ (cache.block, 7424);
    MomentIntegrator::segmentMoments (10.2, 10.45, 0, cache);
    EXPECT_EQ (cache.block, 7456);
}

TEST (MomentIntegrator, intervalMomentsCombineFourQuarterPieces)
{
    // Fixed seed, so the random paths are the same on every run.
    std::mt19937 random (7);
    std::uniform_real_distribution<double> spread (-1.0, 1.0);

    // Scales from tiny (linear rule) through one segment, blocks and long pieces to beyond the table.
    for (const double scale : { 1.0e-7, 1.0e-3, 0.1, 2.0, 30.0, 80.0 })
    {
        for (int trial = 0; trial < 3; ++trial)
        {
            std::array<double, 5> points {};
            const auto centre = scale * spread (random);

            // Points are drawn independently, so pieces can run in either direction and overlap
            // one another.
            for (auto& p : points)
                p = centre + scale * spread (random);

            for (int mode = 0; mode < 3; ++mode)
            {
                std::array<double, 4> expected {};

                // Piece i covers s in [i/4, (i+1)/4]: s^k = ((i + sigma) / 4)^k, expanded binomially.
                for (int i = 0; i < 4; ++i)
                {
                    const auto m = ref::moments (points[static_cast<std::size_t> (i)], points[static_cast<std::size_t> (i + 1)], mode);
                    const double binomial[4][4] = { { 1, 0, 0, 0 }, { 1, 1, 0, 0 }, { 1, 2, 1, 0 }, { 1, 3, 3, 1 } };

                    // Each piece spans a quarter of s, so ds = dsigma / 4 and s^k = 4^-k (i +
                    // sigma)^k. Expanding gives 0.25 * 0.25^k * sum over j of C(k, j) i^(k-j) m_j.
                    // For k = 1 and i = 2 that is 0.0625 * (2 m0 + m1).
                    for (int k = 0; k < 4; ++k)
                        for (int j = 0; j <= k; ++j)
                            expected[static_cast<std::size_t> (k)] += 0.25 * std::pow (0.25, k) * binomial[k][j]
                                                                      * std::pow (i, k - j) * m[static_cast<std::size_t> (j)];
                }

                const auto what = std::string (modeNames[mode]) + " scale " + std::to_string (scale);
                // The oracle's single shared cache must give the same sum as these independently
                // computed pieces.
                expectMomentsNear (shaper_oracle::intervalMoments (points, mode), expected, 1.0e-12, what);
            }
        }
    }
}

TEST (MomentIntegrator, nonFiniteEndsNeverLeaveTheTables)
{
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    const auto inf = std::numeric_limits<double>::infinity();
    // Non-finite ends are paired with each other and with finite ends, some inside the table and
    // some far outside it.
    const double ends[] = { nan, inf, -inf, 0.0, 10.0, 47.9, -48.0, 1.0e7 };

    for (int mode = 0; mode < 3; ++mode)
    {
        for (const auto a : ends)
        {
            for (const auto b : ends)
            {
                // The reversed call reuses this cache, so it starts from whatever the first call
                // left. Nothing is asserted: the test passes when every call returns.
                MomentCache cache;
                (void) MomentIntegrator::segmentMoments (a, b, mode, cache);
                (void) MomentIntegrator::segmentMoments (b, a, mode, cache);
            }
        }

        (void) shaper_oracle::intervalMoments ({ 0.0, nan, 1.0, inf, -inf }, mode);
    }
}
