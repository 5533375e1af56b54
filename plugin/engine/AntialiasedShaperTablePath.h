#pragma once

// The drive stage's long pieces from the cumulative tables, one channel's four
// pieces at a time. Which table each piece reads (the global tables, or one
// local block) and which reads the moment cache saves depend only on where the
// pieces lie, so they are planned once for all curves, following the moment
// integrator's cases and cache exactly; the reads and the conversion to moments
// then run with the arithmetic of the integrator, the pieces side by side. A
// channel with a piece that fits no table goes through the integrator itself.
// Inlined into each instruction set's build of the stage (AntialiasedShaperPaths.h).

#include "MomentIntegratorSteps.h"
#include "common/ExactlyEqual.h"

namespace shaper_detail::tables
{
    constexpr double limit = moment_detail::limit;
    constexpr double scale = moment_detail::scale;
    constexpr double lastSegment = moment_detail::lastSegment;
    constexpr double centreIndex = ShaperTable::centreIndex;
    constexpr double blockSpacing = moment_detail::blockSpacing;
    constexpr double lastBlockStep = ShaperTable::numSegments / moment_detail::blockSpacing;

    /** The three families of cumulative tables of a curve: global, local set 0, local set 1. */
    struct Families
    {
        static constexpr int global = 0, localSet0 = 1, localSet1 = 2;

        const ShaperTable::Cumulative* prefix[3];
        const ShaperTable::PartialIntegrals* coefficients[3];

        explicit Families (const ShaperTable& t) noexcept
            : prefix { t.globalPrefix.data(), t.localPrefix[0].data(), t.localPrefix[1].data() },
              coefficients { t.globalCoefficients.data(), t.localCoefficients[0].data(), t.localCoefficients[1].data() }
        {
        }
    };

    /** The cumulative reads of one channel's interval and what each piece
        takes from them. Read 2i is at the start of piece i, read 2i + 1 at its end. */
    struct Plan
    {
        static constexpr int numReads = 8;
        static constexpr int zeroSlot = numReads;   // a slot that holds zeros, for the pieces the tables leave alone

        int needed = 0;                 // bit s: read s is made
        alignas (16) int index[numReads];   // each read's segment
        alignas (32) double at[numReads];   // its position in that segment
        alignas (32) double scaled[numReads];   // x * 128 there
        int family[4];                  // each piece's family of tables
        int from[4], to[4];             // each piece's reads at its start and its end
        alignas (32) double origin[4];  // where each piece's integrals are measured from
        bool integrator = false;        // some piece fits no table: the integrator takes the channel

        /** Holds read s to the last segment of a local block. */
        void holdTo (int s, int last) noexcept
        {
            if (index[s] > last)
            {
                index[s] = last;
                at[s] = scaled[s] - (last - centreIndex);
            }
        }
    };

    /** Plans the reads of the table pieces (lane bits in pieces), as the
        integrator's cases 4 and 5 and its cache would take them one after
        the other from a fresh cache; extent is the larger magnitude of
        each piece's ends. */
    template <typename Quad>
    TAMBERLIN_INLINE_BODY void plan (const Quad& a, const Quad& b, const Quad& extent, const Quad& magnitude, int pieces, Plan& p) noexcept
    {
        const auto zero = Quad::all (0.0), reach = Quad::all (moment_detail::blockReach);
        const auto grid = Quad::all (scale), limits = Quad::all (limit);
        const int longPieces = (Quad::all (moment_detail::longRelativeLength) * extent <= magnitude).lanes();

        // Every read where the global tables would make it, N = min (floor (x * 128 + 6144), 12287)
        // held to the table and u = x * 128 - (N - 6144), laid out in read order.
        {
            const auto centre = Quad::all (centreIndex), highest = Quad::all (lastSegment);
            auto scaledA = a * grid, scaledB = b * grid;
            auto indexA = min (max (scaledA + centre, zero), highest).truncated();
            auto indexB = min (max (scaledB + centre, zero), highest).truncated();
            auto atA = scaledA - (indexA - centre), atB = scaledB - (indexB - centre);
            Quad::interleave (scaledA, scaledB);   // now reads 0 .. 3 and 4 .. 7
            Quad::interleave (indexA, indexB);
            Quad::interleave (atA, atB);
            scaledA.store (p.scaled);
            scaledB.store (p.scaled + 4);
            atA.store (p.at);
            atB.store (p.at + 4);
            indexA.truncate (p.index);
            indexB.truncate (p.index + 4);
        }

        alignas (32) double starts[4], ends[4];
        a.store (starts);
        b.store (ends);

        // Every piece long, each starting where the last one ended (as the pieces of
        // one interval do): the global tables throughout, and the cache holds every
        // start but the first. The loop below plans just this, at more cost.
        if (pieces == Quad::allLanes && (longPieces & pieces) == pieces && quill::exactlyEqual (starts[1], ends[0])
            && quill::exactlyEqual (starts[2], ends[1]) && quill::exactlyEqual (starts[3], ends[2]))
        {
            zero.store (p.origin);

            for (int i = 0; i < 4; ++i)
            {
                p.family[i] = Families::global;
                p.from[i] = i == 0 ? 0 : 2 * i - 1;
                p.to[i] = 2 * i + 1;
                p.needed |= (i == 0 ? 3 : 2) << (2 * i);
            }

            return;
        }

        // The local block nearest each midpoint, and whether the piece lies in it.
        const auto midGrid = ((a + b) / Quad::all (2.0) + limits) * grid;
        const auto step = min (max ((midGrid + Quad::all (blockSpacing / 2.0)) / Quad::all (blockSpacing), zero), Quad::all (lastBlockStep));
        const auto block = Quad::all (blockSpacing) * step.truncated();
        const auto centre = block / grid - limits;
        const auto lo = centre - reach, hi = centre + reach;
        const int fitting = ((lo <= a) & (a <= hi) & (lo <= b) & (b <= hi)).lanes();

        alignas (32) double centres[4], los[4], his[4];
        int blocks[4];
        centre.store (centres);
        lo.store (los);
        hi.store (his);
        block.truncate (blocks);
        zero.store (p.origin);

        // The cache as the integrator keeps it; a local block's range is that of its centre.
        int tag = -1, cachedFamily = 0, cachedLast = 0, last = Plan::zeroSlot;
        double lastEnd = 0.0, cachedCentre = 0.0, cachedLo = 0.0, cachedHi = 0.0;

        for (int i = 0; i < 4; ++i)
        {
            p.from[i] = p.to[i] = Plan::zeroSlot;

            if (((pieces >> i) & 1) == 0)
                continue;

            bool reused;

            if (((longPieces >> i) & 1) != 0)
            {
                p.family[i] = Families::global;
                reused = tag == MomentCache::globalTag && quill::exactlyEqual (lastEnd, starts[i]);
                tag = MomentCache::globalTag;
            }
            else
            {
                // The cached block holds the start, which it ended the last piece at.
                reused = tag == MomentCache::localTag && quill::exactlyEqual (lastEnd, starts[i]) && cachedLo <= ends[i] && ends[i] <= cachedHi;

                if (! reused)
                {
                    if (((fitting >> i) & 1) == 0)
                    {
                        p.integrator = true;
                        return;
                    }

                    cachedFamily = blocks[i] % (2 * moment_detail::blockSpacing) == 0 ? Families::localSet1 : Families::localSet0;
                    cachedLast = std::min (blocks[i] + ShaperTable::localBlockHalfWidth - 1, moment_detail::lastSegment);
                    cachedCentre = centres[i];
                    cachedLo = los[i];
                    cachedHi = his[i];
                    p.holdTo (2 * i, cachedLast);
                }

                p.holdTo (2 * i + 1, cachedLast);
                p.family[i] = cachedFamily;
                p.origin[i] = cachedCentre;
                tag = MomentCache::localTag;
            }

            p.from[i] = reused ? last : 2 * i;
            p.to[i] = last = 2 * i + 1;
            p.needed |= (reused ? 2 : 3) << (2 * i);
            lastEnd = ends[i];
        }
    }

    /** The cumulative integrals of every read of a plan, each read's four in
        one quad: the prefix entry plus the partial-integral polynomials in
        Horner form, as the integrator reads them; zeros in the zero slot. */
    template <typename Quad>
    TAMBERLIN_INLINE_BODY void read (const Families& f, const Plan& p, Quad (&out)[Plan::numReads + 1]) noexcept
    {
        constexpr int top = ShaperTable::PartialIntegrals::numPowers - 1;
        out[Plan::zeroSlot] = Quad::all (0.0);

        for (int left = p.needed; left != 0; left &= left - 1)
        {
            const int s = __builtin_ctz (static_cast<unsigned int> (left));
            const auto family = p.family[s >> 1];
            const auto& coefficients = f.coefficients[family][p.index[s]];
            const auto at = Quad::all (p.at[s]);
            auto sum = Quad::load (coefficients.byPower[top]);

            for (int power = top - 1; power >= 0; --power)
                sum = sum * at + Quad::load (coefficients.byPower[power]);

            out[s] = Quad::load (f.prefix[family][p.index[s]].data()) + sum * at;
        }
    }

    /** Adds the moments of the planned pieces (mask in pieces) to moments,
        as the integrator converts cumulative integrals. */
    template <typename Quad>
    TAMBERLIN_INLINE_BODY void addMoments (const Families& f, const Plan& p, const Quad& a, const Quad& length, const Quad& pieces,
                                           Quad (&moments)[4]) noexcept
    {
        Quad cumulative[Plan::numReads + 1];
        read (f, p, cumulative);

        Quad d[4];

        for (int i = 0; i < 4; ++i)
            d[i] = cumulative[p.to[i]] - cumulative[p.from[i]];

        Quad::transpose (d[0], d[1], d[2], d[3]);

        const auto r = Quad::all (1.0) / length;
        const auto q = (a - Quad::load (p.origin)) * r;
        const auto r2 = r * r, r3 = r2 * r, r4 = r3 * r;
        const auto m0 = d[0] * r;
        const auto m1 = d[1] * r2 - q * m0;
        const auto m2 = d[2] * r3 - 2.0 * q * d[1] * r2 + q * q * m0;
        const auto m3 = d[3] * r4 - 3.0 * q * d[2] * r3 + 3.0 * q * q * d[1] * r2 - q * q * q * m0;
        moments[0] = moments[0] + (m0 & pieces);
        moments[1] = moments[1] + (m1 & pieces);
        moments[2] = moments[2] + (m2 & pieces);
        moments[3] = moments[3] + (m3 & pieces);
    }
}
