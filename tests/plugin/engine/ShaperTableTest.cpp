/*
 * Checks the tabulated shaper curves from ShaperTable against the independent model in
 * ShaperReference.h, for the three modes indexed 0 to 2. The tests work from the bottom up. They
 * check the cubic segments and their jumps at grid points, the limits beyond the table, symmetry,
 * the global and blockwise prefix integrals, and the pyramid of moments that momentsByPyramid sums
 * over any interval. Later tests check that forMode shares one table per curve across threads and
 * that no input indexes outside the table. A final test runs in a separate child under an
 * address-space limit: a failed build must throw, and a later call must build again.
 */
#include "ShaperTable.h"

#include "ShaperReference.h"
#include "common/ExactlyEqual.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <new>
#include <random>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
    namespace ref = shaper_reference;

    // Labels for failure messages, indexed by mode; describe reads them with the same index, so
    // mode must be 0 to 2 there.
    const char* const modeNames[] = { "Tape", "Tube", "Sat" };

    // Evaluates a segment's cubic in Horner form at u, which runs from 0 at the segment's left
    // grid point to 1 at its right; u outside [0, 1] carries the same polynomial past the segment.
    double cubicAt (const ShaperTable::Segment& s, double u)
    {
        return ((s.c3 * u + s.c2) * u + s.c1) * u + s.c0;
    }

    // Derivative with respect to u, not x; u moves by 1 per grid step of 1/128, so multiplying by
    // 128 gives the slope in x, as the joining test does.
    double cubicSlopeAt (const ShaperTable::Segment& s, double u)
    {
        return (3.0 * s.c3 * u + 2.0 * s.c2) * u + s.c1;
    }

    // Compares all four moments with one absolute tolerance and tags each failure with the
    // interval text.
    void expectMomentsNear (const ShaperMoments& actual, const std::array<double, 4>& expected, double tolerance, const std::string& what)
    {
        EXPECT_NEAR (actual.m0, expected[0], tolerance) << what;
        EXPECT_NEAR (actual.m1, expected[1], tolerance) << what;
        EXPECT_NEAR (actual.m2, expected[2], tolerance) << what;
        EXPECT_NEAR (actual.m3, expected[3], tolerance) << what;
    }

    // For mode 1 with -0.37 and 0.83 this gives "Tube -0.370000 -> 0.830000", since std::to_string
    // prints six decimals.
    std::string describe (int mode, double a, double b)
    {
        return std::string (modeNames[mode]) + " " + std::to_string (a) + " -> " + std::to_string (b);
    }
}

TEST (ShaperTable, segmentsJoinWithTheCurvesValueAndSlopeAtEveryGridPoint)
{
    for (int mode = 0; mode < 3; ++mode)
    {
        const auto& table = ShaperTable::forMode (mode);
        ASSERT_EQ (table.segments.size(), static_cast<std::size_t> (ShaperTable::numSegments));

        // A stride of 7 samples joints spread over the whole table instead of visiting all 12287
        // inner ones.
        for (int j = 0; j + 1 < ShaperTable::numSegments; j += 7)
        {
            const auto& here = table.segments[static_cast<std::size_t> (j)];
            const auto& next = table.segments[static_cast<std::size_t> (j + 1)];
            const auto x = ShaperTable::gridX (j + 1);

            // Value and slope must agree from both sides of the joint and match the reference
            // curve there, so the segments form a continuous cubic Hermite interpolant with a
            // continuous slope.
            ASSERT_NEAR (cubicAt (here, 1.0), cubicAt (next, 0.0), 1.0e-15) << modeNames[mode] << " " << j;
            ASSERT_NEAR (cubicAt (next, 0.0), ref::curve (x, mode), 1.0e-15) << modeNames[mode] << " " << j;
            ASSERT_NEAR (cubicSlopeAt (here, 1.0), cubicSlopeAt (next, 0.0), 1.0e-15) << modeNames[mode] << " " << j;
            ASSERT_NEAR (cubicSlopeAt (next, 0.0) * 128.0, ref::slope (x, mode), 1.0e-13) << modeNames[mode] << " " << j;

            // Carried on past the point, the earlier cubic parts from the later one by the point's jumps.
            const auto& jump = table.gridJumps[static_cast<std::size_t> (j + 1)];

            // Both cubics share value and slope at the joint, so their difference, written in t
            // past it, has no constant or linear term. Only the square and cube jumps remain, and
            // three values of t pin both.
            for (const double t : { 0.25, 0.5, 1.0 })
                ASSERT_NEAR (cubicAt (here, 1.0 + t) - cubicAt (next, t), jump.square * t * t + jump.cube * t * t * t, 1.0e-14)
                    << modeNames[mode] << " " << j << " " << t;
        }

        // There is one jump record per segment; entry 0 has no earlier segment to differ from, so
        // its jumps are exactly zero.
        ASSERT_EQ (table.gridJumps.size(), table.segments.size());
        EXPECT_EQ (table.gridJumps[0].square, 0.0);
        EXPECT_EQ (table.gridJumps[0].cube, 0.0);

        // Between grid points the table stays within Hermite accuracy of the curve.
        for (double x = -6.0; x < 6.0; x += 0.0371)
            ASSERT_NEAR (table.valueAt (x), ref::curve (x, mode), 1.0e-8) << modeNames[mode] << " " << x;
    }
}

TEST (ShaperTable, limitsAreTheCurvesAtTheTableEnds)
{
    // The expected limits are the reference curve at -48 and 48. For mode 0, tanh(±48) is ±1 in
    // double. For mode 2, 48·(1 + 16·48^4)^(-1/4) lies just under 0.5.
    const struct { int mode; double low, high; } cases[] = {
        { 0, -1.0, 1.0 },
        { 1, -1.506876341732337, 0.7482926548555838 },
        { 2, -0.49999999852828036, 0.49999999852828036 },
    };

    for (const auto& c : cases)
    {
        const auto& table = ShaperTable::forMode (c.mode);
        EXPECT_NEAR (table.lowLimit, c.low, 1.0e-15) << modeNames[c.mode];
        EXPECT_NEAR (table.highLimit, c.high, 1.0e-15) << modeNames[c.mode];
        // Inputs far beyond the table must return the stored limits exactly, not values from an
        // extended cubic.
        EXPECT_EQ (table.valueAt (-1.0e9), table.lowLimit);
        EXPECT_EQ (table.valueAt (1.0e9), table.highLimit);
    }
}

TEST (ShaperTable, tapeAndSatAreOddAndTubeIsNot)
{
    constexpr int centre = ShaperTable::centreIndex;

    for (const int mode : { 0, 2 })
    {
        const auto& table = ShaperTable::forMode (mode);

        // Segment j at u = 0.3 sits at x = -48 + (j + 0.3)/128, and segment 12287 - j at u = 0.7
        // sits at 48 - (j + 0.3)/128, the mirrored point. For an odd curve the two values are
        // therefore negatives.
        for (int j = 0; j < ShaperTable::numSegments; j += 5)
            ASSERT_NEAR (cubicAt (table.segments[static_cast<std::size_t> (j)], 0.3),
                         -cubicAt (table.segments[static_cast<std::size_t> (12287 - j)], 0.7), 1.0e-15) << modeNames[mode] << " " << j;

        // For an odd curve f, the integral of f from the origin is even in the endpoint and the
        // integral of t·f(t) is odd. Entries the same distance either side of centreIndex must
        // therefore agree in k = 0 and be negatives in k = 1.
        for (int i = 1; i <= centre; i += 11)
        {
            const auto& below = table.globalPrefix[static_cast<std::size_t> (centre - i)];
            const auto& above = table.globalPrefix[static_cast<std::size_t> (centre + i)];
            ASSERT_NEAR (below[0], above[0], 1.0e-12) << modeNames[mode] << " " << i;
            ASSERT_NEAR (below[1], -above[1], 1.0e-12) << modeNames[mode] << " " << i;
        }
    }

    // Tube is not odd: its k = 0 prefix differs between the two table ends by more than 1, and its
    // limits do not cancel.
    const auto& tube = ShaperTable::forMode (1);
    EXPECT_GT (std::abs (tube.globalPrefix[0][0] - tube.globalPrefix[12288][0]), 1.0);
    EXPECT_GT (std::abs (tube.lowLimit + tube.highLimit), 0.5);
}

TEST (ShaperTable, prefixTablesStartFromZeroAtTheirOrigins)
{
    for (int mode = 0; mode < 3; ++mode)
    {
        const auto& table = ShaperTable::forMode (mode);

        // The global prefix starts at centreIndex, so all four of its integrals are exactly zero
        // there.
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ (table.globalPrefix[ShaperTable::centreIndex][static_cast<std::size_t> (k)], 0.0);

        // Set 0 centres its 64-entry blocks at 32, 96 and so on. Set 1 centres its blocks at
        // multiples of 64, up to numSegments itself, so set 1 has an entry at index numSegments.
        // Every centre must hold exact zeros.
        for (int c = 32; c < ShaperTable::numSegments; c += 64)
            for (int k = 0; k < 4; ++k)
                ASSERT_EQ (table.localPrefix[0][static_cast<std::size_t> (c)][static_cast<std::size_t> (k)], 0.0) << c;

        for (int c = 0; c <= ShaperTable::numSegments; c += 64)
            for (int k = 0; k < 4; ++k)
                ASSERT_EQ (table.localPrefix[1][static_cast<std::size_t> (c)][static_cast<std::size_t> (k)], 0.0) << c;
    }
}

TEST (ShaperTable, prefixTablesHoldTheIntegralsOfTheTabulatedCurve)
{
    for (int mode = 0; mode < 3; ++mode)
    {
        const auto& table = ShaperTable::forMode (mode);

        // Each global entry is the signed integral from 0 to gridX(i). Entries whose grid point
        // lies below 0 therefore hold backward integrals, with the sign that weightedIntegrals
        // applies.
        for (const int i : { 0, 1, 2500, 6143, 6145, 7000, 12288 })
        {
            const auto expected = ref::weightedIntegrals (0.0, ShaperTable::gridX (i), 0.0, mode);
            const auto& actual = table.globalPrefix[static_cast<std::size_t> (i)];

            // The tolerance becomes relative once the expected value exceeds 1 in size. The k = 3
            // integrals out to ±48 are large: for tape they come to about 48^4/4 ≈ 1.3 million.
            for (int k = 0; k < 4; ++k)
                EXPECT_NEAR (actual[static_cast<std::size_t> (k)], expected[static_cast<std::size_t> (k)],
                             1.0e-12 * std::max (1.0, std::abs (expected[static_cast<std::size_t> (k)])))
                    << modeNames[mode] << " entry " << i << " k " << k;
        }

        // Entries on a block border belong to the upper block; both block ends are covered.
        const struct { int set, entry, centre; } local[] = {
            { 0, 0, 32 }, { 0, 63, 32 }, { 0, 64, 96 }, { 0, 6200, 6176 }, { 0, 12287, 12256 },
            { 1, 0, 0 }, { 1, 31, 0 }, { 1, 32, 64 }, { 1, 6143, 6144 }, { 1, 12287, 12288 },
        };

        for (const auto& l : local)
        {
            // Each local entry is checked as the signed integral from its block's centre to its
            // own grid point, weighted by powers of the distance from that centre. The absolute
            // 1e-15 tolerance holds because no entry is more than 32 steps, or 0.25 in x, from its
            // centre.
            const auto centre = ShaperTable::gridX (l.centre);
            const auto expected = ref::weightedIntegrals (centre, ShaperTable::gridX (l.entry), centre, mode);
            const auto& actual = table.localPrefix[static_cast<std::size_t> (l.set)][static_cast<std::size_t> (l.entry)];

            for (int k = 0; k < 4; ++k)
                EXPECT_NEAR (actual[static_cast<std::size_t> (k)], expected[static_cast<std::size_t> (k)], 1.0e-15)
                    << modeNames[mode] << " set " << l.set << " entry " << l.entry << " k " << k;
        }
    }
}

TEST (ShaperTable, pyramidLeavesBeyondTheTableAreConstantAndTheRootSpansMinus48To80)
{
    for (int mode = 0; mode < 3; ++mode)
    {
        const auto& table = ShaperTable::forMode (mode);
        // Take the root at index 1, spanning -48 to 80, and the last 16384 entries as leaves of
        // one step each. Leaf 28672 then starts at -48 + (28672 - 16384)/128 = 48, so every leaf
        // from there lies where the table is constant.
        ASSERT_EQ (table.pyramid.size(), 32768u);
        // For a constant c, the moments over [0, 1] are c/(k + 1), so m1 is half of m0, as the
        // last check of the next test shows for lowLimit.
        const auto constant = ShaperMoments::constant (table.highLimit);

        for (std::size_t n = 28672; n < 32768; ++n)
        {
            ASSERT_EQ (table.pyramid[n].m0, constant.m0) << n;
            ASSERT_EQ (table.pyramid[n].m3, constant.m3) << n;
        }

        // The root's moments must match the reference over its whole span, including the 32 units
        // above 48 where the curve is held at highLimit.
        expectMomentsNear (table.pyramid[1], ref::moments (-48.0, 80.0, mode), 1.0e-13, modeNames[mode]);
    }
}

TEST (ShaperTable, pyramidSumsAgreeWithQuadratureOnAnyInterval)
{
    // The intervals cover several cases: a single point, intervals wholly outside the table at
    // either end, one inside a single segment, ones across many segments, a reversed one, ones
    // straddling a table end, and one reaching far into both tails.
    const struct { double a, b; } intervals[] = {
        { 0.3, 0.3 },            // a point: the constant moments of the value there
        { -70.0, -49.0 },        // wholly below the table
        { 49.0, 1.0e5 },         // wholly above
        { 0.1, 0.1015 },         // inside one segment
        { -0.37, 0.83 },
        { 0.83, -0.37 },         // reversed: the mirrored moments
        { -50.0, 50.0 },         // both tails
        { -2.0e6, 2.0e6 },
        { 47.9, 48.2 },
        { -48.3, -47.99 },
        { 3.14159, 3.5 },
    };

    for (int mode = 0; mode < 3; ++mode)
    {
        const auto& table = ShaperTable::forMode (mode);

        for (const auto& i : intervals)
            expectMomentsNear (table.momentsByPyramid (i.a, i.b), ref::moments (i.a, i.b, mode), 1.0e-13, describe (mode, i.a, i.b));

        // Swapping the ends and then mirroring must give back the forward moments, which ties
        // reversed intervals to forward ones without the quadrature.
        const auto forward = table.momentsByPyramid (-1.2, 2.7);
        const auto backward = table.momentsByPyramid (2.7, -1.2).mirrored();
        EXPECT_NEAR (forward.m0, backward.m0, 1.0e-15);
        EXPECT_NEAR (forward.m1, backward.m1, 1.0e-15);
        EXPECT_NEAR (forward.m2, backward.m2, 1.0e-15);
        EXPECT_NEAR (forward.m3, backward.m3, 1.0e-15);

        // Wholly below the table, the tabulated curve is the constant lowLimit. Its moments over
        // [0, 1] are exactly lowLimit for k = 0 and lowLimit / 2 for k = 1.
        const auto below = table.momentsByPyramid (-90.0, -60.0);
        EXPECT_EQ (below.m0, table.lowLimit);
        EXPECT_EQ (below.m1, table.lowLimit / 2.0);
    }
}

TEST (ShaperTable, forModeSharesOneTablePerCurveAndTreatsUnknownModesAsTape)
{
    // Concurrent callers first: when this runs alone they race for the first build.
    std::vector<const ShaperTable*> seen (8);
    std::vector<std::thread> threads;

    // Eight threads over three modes put two or three callers on each mode; the results are
    // compared only after every thread has joined.
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back ([&seen, i] { seen[i] = &ShaperTable::forMode (static_cast<int> (i % 3)); });

    for (auto& t : threads)
        t.join();

    for (std::size_t i = 0; i < seen.size(); ++i)
        EXPECT_EQ (seen[i], &ShaperTable::forMode (static_cast<int> (i % 3)));

    // Modes outside 0 to 2, including negative and very large ones, return the tape table itself.
    // buildSat and buildTube return the same objects that forMode hands out.
    const auto* tape = &ShaperTable::forMode (0);
    EXPECT_EQ (&ShaperTable::forMode (3), tape);
    EXPECT_EQ (&ShaperTable::forMode (-1), tape);
    EXPECT_EQ (&ShaperTable::forMode (1 << 30), tape);
    EXPECT_NE (&ShaperTable::forMode (1), tape);
    EXPECT_NE (&ShaperTable::forMode (2), tape);
    EXPECT_EQ (&ShaperTable::forMode (2), &ShaperTable::buildSat());
    EXPECT_EQ (&ShaperTable::forMode (1), &ShaperTable::buildTube());
}

TEST (ShaperTable, noInputLeadsAnIndexOutOfTheTable)
{
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    const auto inf = std::numeric_limits<double>::infinity();
    const double inputs[] = { nan, inf, -inf, 1.0e300, -1.0e300, 47.99999999999999, 48.0, -48.0 };

    for (const auto x : inputs)
    {
        // segmentIndex must keep every input within [0, numSegments), including NaN, the
        // infinities and exactly 48.0. At 48.0, (48 + 48)·128 would otherwise reach numSegments.
        const auto j = ShaperTable::segmentIndex (x);
        EXPECT_GE (j, 0) << x;
        EXPECT_LT (j, ShaperTable::numSegments) << x;
    }

    const auto& table = ShaperTable::forMode (0);
    // NaN passes through valueAt as NaN rather than being mapped to a limit.
    EXPECT_TRUE (std::isnan (table.valueAt (nan)));

    // All 64 ordered pairs of the inputs are tried, NaN and infinite ends included. Only reaching
    // the end matters, so the moments are discarded.
    for (const auto a : inputs)
        for (const auto b : inputs)
            (void) table.momentsByPyramid (a, b);   // must not read outside the pyramid or the segments
}

//==============================================================================
namespace
{
   #if defined (__SANITIZE_ADDRESS__) || defined (__SANITIZE_THREAD__)
    constexpr bool addressSpaceCanBeLimited = false;
   #else
    constexpr bool addressSpaceCanBeLimited = true;
   #endif

    // Reads the first field of /proc/self/statm, the total virtual size in pages, and converts it
    // to bytes; a failure to open or parse the file gives 0.
    long currentAddressSpace()
    {
        long pages = 0;

        if (auto* f = std::fopen ("/proc/self/statm", "r"))
        {
            if (std::fscanf (f, "%ld", &pages) != 1)
                pages = 0;

            std::fclose (f);
        }

        return pages * sysconf (_SC_PAGESIZE);
    }

    // Runs in a fresh process: the first build meets an exhausted address
    // space, then the next call, with memory back, must build the tables.
    [[noreturn]] void buildUnderMemoryPressureThenRetry()
    {
        rlimit original {};
        getrlimit (RLIMIT_AS, &original);

        rlimit tight = original;
        // Allows only 2 MiB (2 << 20 bytes) above what the process already maps, so building the
        // tables is expected to fail with std::bad_alloc.
        tight.rlim_cur = static_cast<rlim_t> (currentAddressSpace() + (2 << 20));

        // Each exit code names the step that failed: 10 the limit could not be set, 11 the build
        // did not throw, 12 the tables were shared wrongly, 13 their contents were wrong.
        // std::_Exit skips destructors and exit handlers in the child.
        if (setrlimit (RLIMIT_AS, &tight) != 0)
            std::_Exit (10);

        bool threw = false;

        try
        {
            (void) ShaperTable::forMode (0);
        }
        catch (const std::bad_alloc&)
        {
            threw = true;
        }

        // The original limit must be restored before the retry, or the second build would fail in
        // the same way.
        setrlimit (RLIMIT_AS, &original);

        if (! threw)
            std::_Exit (11);

        // Several threads ask at once; one builds and all see the same tables.
        const ShaperTable* seen[4] {};
        std::thread threads[4];

        for (int i = 0; i < 4; ++i)
            threads[i] = std::thread ([&seen, i] { seen[i] = &ShaperTable::forMode (i % 3); });

        for (auto& t : threads)
            t.join();

        // Threads 0 and 3 both ask for mode 0 and must get the same table, while modes 0, 1 and 2
        // must each get a distinct table.
        if (seen[0] != seen[3] || seen[0] == seen[1] || seen[1] == seen[2])
            std::_Exit (12);

        // Spot checks show that the retry built complete tables: full segment and coefficient
        // counts, and a tape highLimit of exactly 1.0, since tanh(48) rounds to 1 in double.
        if (seen[0]->segments.size() != ShaperTable::numSegments || ! quill::exactlyEqual (seen[0]->highLimit, 1.0)
            || seen[2]->globalCoefficients.size() != ShaperTable::numSegments)
            std::_Exit (13);

        std::_Exit (0);
    }
}

TEST (ShaperTableDeathTest, failedBuildThrowsOutOfForModeAndTheNextCallBuildsAgain)
{
    if (! addressSpaceCanBeLimited)
        GTEST_SKIP() << "the sanitizer's shadow memory rules out an address-space limit";

    // A re-executed child starts with no tables built, whatever ran before here.
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    // Only exit code 0 passes; the empty stderr pattern accepts any output.
    EXPECT_EXIT (buildUnderMemoryPressureThenRetry(), testing::ExitedWithCode (0), "");
}
