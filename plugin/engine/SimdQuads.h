#pragma once

#include "InstructionSet.h"
#include "Simd.h"

#include <cstring>

#if TAMBERLIN_AVX2_PATH
 #include <immintrin.h>
#endif

// Four doubles side by side, in two builds with one interface, so that one
// template body serves both builds of a loop: PairQuad is two DoublePairs (the
// baseline), VectorQuad the compiler's generic vector of four, which becomes
// one AVX register inside a function built for AVX2. Quads are taken by
// reference, so that no call passes a wide vector by value; masks are quads
// with every bit set in the lanes where a comparison holds.

/** Four doubles as two pairs: lanes 0 and 1 in lo, 2 and 3 in hi. */
struct PairQuad
{
    static constexpr int width = 4;
    static constexpr int allLanes = 15;

    DoublePair lo, hi;

    static PairQuad load (const double* p) noexcept  { return { DoublePair::load (p), DoublePair::load (p + 2) }; }
    static PairQuad all (double x) noexcept          { return { DoublePair::all (x), DoublePair::all (x) }; }
    static PairQuad fromPairs (DoublePair lo, DoublePair hi) noexcept { return { lo, hi }; }

    void store (double* p) const noexcept  { lo.store (p); hi.store (p + 2); }
    DoublePair low() const noexcept        { return lo; }
    DoublePair high() const noexcept       { return hi; }

    friend PairQuad operator+ (const PairQuad& a, const PairQuad& b) noexcept { return { a.lo + b.lo, a.hi + b.hi }; }
    friend PairQuad operator- (const PairQuad& a, const PairQuad& b) noexcept { return { a.lo - b.lo, a.hi - b.hi }; }
    friend PairQuad operator* (const PairQuad& a, const PairQuad& b) noexcept { return { a.lo * b.lo, a.hi * b.hi }; }
    friend PairQuad operator/ (const PairQuad& a, const PairQuad& b) noexcept { return { a.lo / b.lo, a.hi / b.hi }; }
    friend PairQuad min (const PairQuad& a, const PairQuad& b) noexcept       { return { min (a.lo, b.lo), min (a.hi, b.hi) }; }
    friend PairQuad max (const PairQuad& a, const PairQuad& b) noexcept       { return { max (a.lo, b.lo), max (a.hi, b.hi) }; }
    friend PairQuad operator* (double a, const PairQuad& b) noexcept          { return all (a) * b; }
    PairQuad abs() const noexcept { return { lo.abs(), hi.abs() }; }

    friend PairQuad operator< (const PairQuad& a, const PairQuad& b) noexcept  { return { a.lo < b.lo, a.hi < b.hi }; }
    friend PairQuad operator<= (const PairQuad& a, const PairQuad& b) noexcept { return { a.lo <= b.lo, a.hi <= b.hi }; }
    friend PairQuad operator!= (const PairQuad& a, const PairQuad& b) noexcept { return { a.lo != b.lo, a.hi != b.hi }; }
    friend PairQuad operator& (const PairQuad& a, const PairQuad& b) noexcept  { return { a.lo & b.lo, a.hi & b.hi }; }

    /** mask's lanes of a, the others of b. */
    static PairQuad select (const PairQuad& mask, const PairQuad& a, const PairQuad& b) noexcept
    {
        return { DoublePair::select (mask.lo, a.lo, b.lo), DoublePair::select (mask.hi, a.hi, b.hi) };
    }

    /** Lane bits (1, 2, 4, 8) of a mask. */
    int lanes() const noexcept { return lo.lanes() | (hi.lanes() << 2); }

    /** Each lane truncated towards zero, for values that fit an int. */
    PairQuad truncated() const noexcept { return { lo.truncated(), hi.truncated() }; }

    void truncate (int* out) const noexcept
    {
        int pair[2];
        lo.truncate (pair);
        out[0] = pair[0];
        out[1] = pair[1];
        hi.truncate (pair);
        out[2] = pair[0];
        out[3] = pair[1];
    }

    /** (a0, a2, b0, b2) and (a1, a3, b1, b3). */
    static PairQuad evens (const PairQuad& a, const PairQuad& b) noexcept
    {
        return { DoublePair::firsts (a.lo, a.hi), DoublePair::firsts (b.lo, b.hi) };
    }

    static PairQuad odds (const PairQuad& a, const PairQuad& b) noexcept
    {
        return { DoublePair::seconds (a.lo, a.hi), DoublePair::seconds (b.lo, b.hi) };
    }

    /** (a0, b0, a1, b1) into a and (a2, b2, a3, b3) into b. */
    static void interleave (PairQuad& a, PairQuad& b) noexcept
    {
        const PairQuad low = { DoublePair::firsts (a.lo, b.lo), DoublePair::seconds (a.lo, b.lo) };
        b = { DoublePair::firsts (a.hi, b.hi), DoublePair::seconds (a.hi, b.hi) };
        a = low;
    }

    /** Rows to columns: lane j of quad i becomes lane i of quad j. */
    static void transpose (PairQuad& a, PairQuad& b, PairQuad& c, PairQuad& d) noexcept
    {
        const PairQuad ta = { DoublePair::firsts (a.lo, b.lo), DoublePair::firsts (c.lo, d.lo) };
        const PairQuad tb = { DoublePair::seconds (a.lo, b.lo), DoublePair::seconds (c.lo, d.lo) };
        const PairQuad tc = { DoublePair::firsts (a.hi, b.hi), DoublePair::firsts (c.hi, d.hi) };
        const PairQuad td = { DoublePair::seconds (a.hi, b.hi), DoublePair::seconds (c.hi, d.hi) };
        a = ta;
        b = tb;
        c = tc;
        d = td;
    }

    /** (the sum of a's lanes, of b's, of c's, of d's). */
    static PairQuad sums (const PairQuad& a, const PairQuad& b, const PairQuad& c, const PairQuad& d) noexcept
    {
        const auto ab = DoublePair::firsts (a.lo, b.lo) + DoublePair::seconds (a.lo, b.lo)
                      + (DoublePair::firsts (a.hi, b.hi) + DoublePair::seconds (a.hi, b.hi));
        const auto cd = DoublePair::firsts (c.lo, d.lo) + DoublePair::seconds (c.lo, d.lo)
                      + (DoublePair::firsts (c.hi, d.hi) + DoublePair::seconds (c.hi, d.hi));
        return { ab, cd };
    }

    /** Four values that belong to the four lanes (one per piece). */
    static PairQuad perLane (const double* p) noexcept  { return load (p); }
};

#if TAMBERLIN_AVX2_PATH
/** Four doubles as one generic vector. Only the AVX2 build uses it; built for
    the baseline, the compiler would take it apart lane by lane. */
struct VectorQuad
{
    static constexpr int width = 4;
    static constexpr int allLanes = 15;

    typedef double Lanes __attribute__ ((vector_size (32)));
    typedef long long Bits __attribute__ ((vector_size (32)));

    Lanes v;

    static TAMBERLIN_INLINE_BODY VectorQuad load (const double* p) noexcept
    {
        VectorQuad q;
        std::memcpy (&q.v, p, sizeof (q.v));
        return q;
    }

    static TAMBERLIN_INLINE_BODY VectorQuad all (double x) noexcept { return { Lanes { x, x, x, x } }; }

    static TAMBERLIN_INLINE_BODY VectorQuad fromPairs (DoublePair lo, DoublePair hi) noexcept
    {
        return { __builtin_shufflevector (lo.v, hi.v, 0, 1, 2, 3) };
    }

    TAMBERLIN_INLINE_BODY void store (double* p) const noexcept { std::memcpy (p, &v, sizeof (v)); }
    TAMBERLIN_INLINE_BODY DoublePair low() const noexcept       { return { __builtin_shufflevector (v, v, 0, 1) }; }
    TAMBERLIN_INLINE_BODY DoublePair high() const noexcept      { return { __builtin_shufflevector (v, v, 2, 3) }; }

    friend TAMBERLIN_INLINE_BODY VectorQuad operator+ (const VectorQuad& a, const VectorQuad& b) noexcept { return { a.v + b.v }; }
    friend TAMBERLIN_INLINE_BODY VectorQuad operator- (const VectorQuad& a, const VectorQuad& b) noexcept { return { a.v - b.v }; }
    friend TAMBERLIN_INLINE_BODY VectorQuad operator* (const VectorQuad& a, const VectorQuad& b) noexcept { return { a.v * b.v }; }
    friend TAMBERLIN_INLINE_BODY VectorQuad operator/ (const VectorQuad& a, const VectorQuad& b) noexcept { return { a.v / b.v }; }
    friend TAMBERLIN_INLINE_BODY VectorQuad operator* (double a, const VectorQuad& b) noexcept            { return { a * b.v }; }

    // As the SSE2 instructions: the second operand unless the first is smaller (larger).
    friend TAMBERLIN_INLINE_BODY VectorQuad min (const VectorQuad& a, const VectorQuad& b) noexcept { return { a.v < b.v ? a.v : b.v }; }
    friend TAMBERLIN_INLINE_BODY VectorQuad max (const VectorQuad& a, const VectorQuad& b) noexcept { return { a.v > b.v ? a.v : b.v }; }


    friend TAMBERLIN_INLINE_BODY VectorQuad operator< (const VectorQuad& a, const VectorQuad& b) noexcept  { return { reinterpret_cast<Lanes> (a.v < b.v) }; }
    friend TAMBERLIN_INLINE_BODY VectorQuad operator<= (const VectorQuad& a, const VectorQuad& b) noexcept { return { reinterpret_cast<Lanes> (a.v <= b.v) }; }
    friend TAMBERLIN_INLINE_BODY VectorQuad operator!= (const VectorQuad& a, const VectorQuad& b) noexcept { return { reinterpret_cast<Lanes> (a.v != b.v) }; }

    friend TAMBERLIN_INLINE_BODY VectorQuad operator& (const VectorQuad& a, const VectorQuad& b) noexcept
    {
        return { reinterpret_cast<Lanes> (reinterpret_cast<Bits> (a.v) & reinterpret_cast<Bits> (b.v)) };
    }

    // The compiler's vectors have no word for these, so they are the AVX
    // instructions themselves: built for AVX2 and inlined once the template
    // around them sits in a function built so (which flattens them in).
    TAMBERLIN_TARGET_AVX2_FMA int lanes() const noexcept { return _mm256_movemask_pd (v); }

    TAMBERLIN_TARGET_AVX2_FMA VectorQuad abs() const noexcept { return { _mm256_andnot_pd (_mm256_set1_pd (-0.0), v) }; }

    static TAMBERLIN_TARGET_AVX2_FMA VectorQuad select (const VectorQuad& mask, const VectorQuad& a, const VectorQuad& b) noexcept
    {
        return { _mm256_blendv_pd (b.v, a.v, mask.v) };
    }

    TAMBERLIN_TARGET_AVX2_FMA VectorQuad truncated() const noexcept
    {
        return { _mm256_round_pd (v, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC) };
    }

    TAMBERLIN_TARGET_AVX2_FMA void truncate (int* out) const noexcept
    {
        _mm_storeu_si128 (reinterpret_cast<__m128i*> (out), _mm256_cvttpd_epi32 (v));
    }

    static TAMBERLIN_INLINE_BODY VectorQuad evens (const VectorQuad& a, const VectorQuad& b) noexcept
    {
        return { __builtin_shufflevector (a.v, b.v, 0, 2, 4, 6) };
    }

    static TAMBERLIN_INLINE_BODY VectorQuad odds (const VectorQuad& a, const VectorQuad& b) noexcept
    {
        return { __builtin_shufflevector (a.v, b.v, 1, 3, 5, 7) };
    }

    static TAMBERLIN_INLINE_BODY void interleave (VectorQuad& a, VectorQuad& b) noexcept
    {
        const auto low = __builtin_shufflevector (a.v, b.v, 0, 4, 1, 5);
        b.v = __builtin_shufflevector (a.v, b.v, 2, 6, 3, 7);
        a.v = low;
    }

    static TAMBERLIN_INLINE_BODY void transpose (VectorQuad& a, VectorQuad& b, VectorQuad& c, VectorQuad& d) noexcept
    {
        const auto t0 = __builtin_shufflevector (a.v, b.v, 0, 4, 2, 6);
        const auto t1 = __builtin_shufflevector (a.v, b.v, 1, 5, 3, 7);
        const auto t2 = __builtin_shufflevector (c.v, d.v, 0, 4, 2, 6);
        const auto t3 = __builtin_shufflevector (c.v, d.v, 1, 5, 3, 7);
        a.v = __builtin_shufflevector (t0, t2, 0, 1, 4, 5);
        b.v = __builtin_shufflevector (t1, t3, 0, 1, 4, 5);
        c.v = __builtin_shufflevector (t0, t2, 2, 3, 6, 7);
        d.v = __builtin_shufflevector (t1, t3, 2, 3, 6, 7);
    }

    static TAMBERLIN_INLINE_BODY VectorQuad sums (const VectorQuad& a, const VectorQuad& b, const VectorQuad& c, const VectorQuad& d) noexcept
    {
        const auto ab = __builtin_shufflevector (a.v, b.v, 0, 4, 2, 6) + __builtin_shufflevector (a.v, b.v, 1, 5, 3, 7);
        const auto cd = __builtin_shufflevector (c.v, d.v, 0, 4, 2, 6) + __builtin_shufflevector (c.v, d.v, 1, 5, 3, 7);
        return { __builtin_shufflevector (ab, cd, 0, 1, 4, 5) + __builtin_shufflevector (ab, cd, 2, 3, 6, 7) };
    }

    static TAMBERLIN_INLINE_BODY VectorQuad perLane (const double* p) noexcept  { return load (p); }
};
#endif

/** Eight lanes as two quads side by side, every operation done on both halves
    in turn: the pieces of both channels at once, so that the two channels'
    work interleaves instead of one waiting on the other. Lane for lane it
    computes exactly what each quad alone does. */
template <typename Quad>
struct QuadPair
{
    static constexpr int width = 2 * Quad::width;
    static constexpr int allLanes = (1 << width) - 1;

    Quad l, r;

    static TAMBERLIN_INLINE_BODY QuadPair all (double x) noexcept         { return { Quad::all (x), Quad::all (x) }; }
    static TAMBERLIN_INLINE_BODY QuadPair perLane (const double* p) noexcept
    {
        const auto q = Quad::perLane (p);   // the same pieces in both halves
        return { q, q };
    }

    friend TAMBERLIN_INLINE_BODY QuadPair operator+ (const QuadPair& a, const QuadPair& b) noexcept { return { a.l + b.l, a.r + b.r }; }
    friend TAMBERLIN_INLINE_BODY QuadPair operator- (const QuadPair& a, const QuadPair& b) noexcept { return { a.l - b.l, a.r - b.r }; }
    friend TAMBERLIN_INLINE_BODY QuadPair operator* (const QuadPair& a, const QuadPair& b) noexcept { return { a.l * b.l, a.r * b.r }; }
    friend TAMBERLIN_INLINE_BODY QuadPair operator/ (const QuadPair& a, const QuadPair& b) noexcept { return { a.l / b.l, a.r / b.r }; }
    friend TAMBERLIN_INLINE_BODY QuadPair operator* (double a, const QuadPair& b) noexcept          { return { a * b.l, a * b.r }; }
    friend TAMBERLIN_INLINE_BODY QuadPair min (const QuadPair& a, const QuadPair& b) noexcept       { return { min (a.l, b.l), min (a.r, b.r) }; }
    friend TAMBERLIN_INLINE_BODY QuadPair max (const QuadPair& a, const QuadPair& b) noexcept       { return { max (a.l, b.l), max (a.r, b.r) }; }
    friend TAMBERLIN_INLINE_BODY QuadPair operator< (const QuadPair& a, const QuadPair& b) noexcept  { return { a.l < b.l, a.r < b.r }; }
    friend TAMBERLIN_INLINE_BODY QuadPair operator<= (const QuadPair& a, const QuadPair& b) noexcept { return { a.l <= b.l, a.r <= b.r }; }
    friend TAMBERLIN_INLINE_BODY QuadPair operator!= (const QuadPair& a, const QuadPair& b) noexcept { return { a.l != b.l, a.r != b.r }; }
    friend TAMBERLIN_INLINE_BODY QuadPair operator& (const QuadPair& a, const QuadPair& b) noexcept  { return { a.l & b.l, a.r & b.r }; }

    TAMBERLIN_INLINE_BODY QuadPair abs() const noexcept       { return { l.abs(), r.abs() }; }
    TAMBERLIN_INLINE_BODY QuadPair truncated() const noexcept { return { l.truncated(), r.truncated() }; }
    TAMBERLIN_INLINE_BODY int lanes() const noexcept          { return l.lanes() | (r.lanes() << Quad::width); }

    TAMBERLIN_INLINE_BODY void truncate (int* out) const noexcept
    {
        l.truncate (out);
        r.truncate (out + Quad::width);
    }

    static TAMBERLIN_INLINE_BODY QuadPair select (const QuadPair& mask, const QuadPair& a, const QuadPair& b) noexcept
    {
        return { Quad::select (mask.l, a.l, b.l), Quad::select (mask.r, a.r, b.r) };
    }

    static TAMBERLIN_INLINE_BODY QuadPair sums (const QuadPair& a, const QuadPair& b, const QuadPair& c, const QuadPair& d) noexcept
    {
        return { Quad::sums (a.l, b.l, c.l, d.l), Quad::sums (a.r, b.r, c.r, d.r) };
    }
};

/** Lane i of a quad (PairQuad or VectorQuad) takes the four doubles from
    base + stride * index[i]: the first of them in out0, the second in out1
    and so on. */
template <typename Quad>
TAMBERLIN_INLINE_BODY void gatherFours (const double* base, int stride, const int* index, Quad& out0, Quad& out1, Quad& out2,
                                        Quad& out3) noexcept
{
    out0 = Quad::load (base + stride * index[0]);
    out1 = Quad::load (base + stride * index[1]);
    out2 = Quad::load (base + stride * index[2]);
    out3 = Quad::load (base + stride * index[3]);
    Quad::transpose (out0, out1, out2, out3);
}

/** The same for two doubles a lane. */
template <typename Quad>
TAMBERLIN_INLINE_BODY void gatherTwos (const double* base, int stride, const int* index, Quad& out0, Quad& out1) noexcept
{
    const auto at = [=] (int i) { return DoublePair::load (base + stride * index[i]); };
    const auto first = Quad::fromPairs (at (0), at (1)), second = Quad::fromPairs (at (2), at (3));
    out0 = Quad::evens (first, second);
    out1 = Quad::odds (first, second);
}

/** The same for a pair of quads: lanes 0 .. 3 from the first four indices, 4 .. 7 from the rest. */
template <typename Quad>
TAMBERLIN_INLINE_BODY void gatherFours (const double* base, int stride, const int* index, QuadPair<Quad>& out0, QuadPair<Quad>& out1,
                                        QuadPair<Quad>& out2, QuadPair<Quad>& out3) noexcept
{
    gatherFours (base, stride, index, out0.l, out1.l, out2.l, out3.l);
    gatherFours (base, stride, index + Quad::width, out0.r, out1.r, out2.r, out3.r);
}

template <typename Quad>
TAMBERLIN_INLINE_BODY void gatherTwos (const double* base, int stride, const int* index, QuadPair<Quad>& out0, QuadPair<Quad>& out1) noexcept
{
    gatherTwos (base, stride, index, out0.l, out1.l);
    gatherTwos (base, stride, index + Quad::width, out0.r, out1.r);
}
