#pragma once

#include "InstructionSet.h"
#include "Simd.h"

/** The trapezoidal state-variable section's band-pass and low-pass responses
    to x, moving its integrator states on. V is FloatPair (one section of both
    channels), or a vector of several sections side by side. */
template <typename V>
TAMBERLIN_INLINE_BODY void stepSection (const V& x, const V& a1, const V& a2, const V& a3, const V& two, V& s1, V& s2,
                                        V& bp, V& lp) noexcept
{
    const auto u = x - s2;
    bp = a1 * s1 + a2 * u;
    lp = s2 + a2 * s1 + a3 * u;
    s1 = two * bp - s1;
    s2 = two * lp - s2;
}

#if defined (__GNUC__) || defined (__clang__)
 #define TAMBERLIN_PASSING_SECTIONS 1

/** The five sections of both channels when every one passes the signal on
    untouched (m0 1, m1 and m2 0, as at a flat setting): only their states move
    on, each hearing the same input. Their recursion is a chain of dependent
    steps with little work in it, so it is stepped beside other work over the
    same samples (the drive stage's first pass), where it runs in that work's
    shadow instead of on its own. */
struct PassingSections
{
    static constexpr int numSections = 5;

    // Four sections of both channels side by side, section j channel c in lane 2j + c.
    typedef float FourSections __attribute__ ((vector_size (32)));

    FourSections a1, a2, a3, s1, s2;
    FloatPair lastA1, lastA2, lastA3, lastS1, lastS2;   // the fifth section

    /** Each section's held gains and both channels' states, in chain order. */
    void load (const FloatPair* gainA1, const FloatPair* gainA2, const FloatPair* gainA3, const FloatPair* states1,
               const FloatPair* states2) noexcept
    {
        // (Filled in place: a wide vector is never passed by value.)
        const auto lanes = [] (FourSections& out, const FloatPair* v)
        {
            for (int j = 0; j < 4; ++j)
            {
                out[2 * j] = v[j].first();
                out[2 * j + 1] = v[j].second();
            }
        };

        lanes (a1, gainA1);
        lanes (a2, gainA2);
        lanes (a3, gainA3);
        lanes (s1, states1);
        lanes (s2, states2);
        lastA1 = gainA1[4];
        lastA2 = gainA2[4];
        lastA3 = gainA3[4];
        lastS1 = states1[4];
        lastS2 = states2[4];
    }

    /** The states as they now stand, in chain order. */
    void store (FloatPair* states1, FloatPair* states2) const noexcept
    {
        for (int j = 0; j < 4; ++j)
        {
            states1[j] = FloatPair::of (s1[2 * j], s1[2 * j + 1]);
            states2[j] = FloatPair::of (s2[2 * j], s2[2 * j + 1]);
        }

        states1[4] = lastS1;
        states2[4] = lastS2;
    }

    /** One sample of both channels. */
    TAMBERLIN_INLINE_BODY void step (float left, float right) noexcept
    {
        const auto two = FourSections { 2.0f, 2.0f, 2.0f, 2.0f, 2.0f, 2.0f, 2.0f, 2.0f };
        FourSections bp, lp;
        stepSection (FourSections { left, right, left, right, left, right, left, right }, a1, a2, a3, two, s1, s2, bp, lp);
        FloatPair lastBp, lastLp;
        stepSection (FloatPair::of (left, right), lastA1, lastA2, lastA3, FloatPair::all (2.0f), lastS1, lastS2, lastBp, lastLp);
    }
};
#else
 #define TAMBERLIN_PASSING_SECTIONS 0

// Without the compiler's vectors the sections that pass run on their own (never stepped beside).
struct PassingSections
{
    void store (FloatPair*, FloatPair*) const noexcept {}
    void step (float, float) noexcept {}
};
#endif
