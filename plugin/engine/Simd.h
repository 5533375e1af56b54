/*
 * Two-lane double and float arithmetic that compiles to SSE2 intrinsics where the target has SSE2
 * and to plain scalar code otherwise, behind one interface, so callers never branch on the build.
 * DoublePair offers loads, arithmetic, comparisons that yield all-bits masks, lane selection,
 * truncation and reductions; FloatPair offers arithmetic only. The scalar build mirrors the SSE2
 * instructions lane by lane, including the operand order of min and max and masks as all-ones bit
 * patterns, so both builds give the same results. The members after the #endif are written with
 * first(), second() and of() and so serve either build.
 */
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

// SSE2 where the target has it (every x86-64), plain code elsewhere.
#if defined (__SSE2__) || defined (_M_X64) || (defined (_M_IX86_FP) && _M_IX86_FP >= 2)
 #include <emmintrin.h>
 // Defined as 1 or 0 in every case, so later code tests it with #if rather than #ifdef.
 #define TAMBERLIN_SSE2 1
#else
 #define TAMBERLIN_SSE2 0
#endif

/** Two doubles side by side: one SSE2 register, or two plain doubles. */
struct DoublePair
{
   #if TAMBERLIN_SSE2
    // The first lane is the register's low element, which first(), store() and movemask bit 1 all
    // read.
    __m128d v;

    static DoublePair load (const double* p) noexcept           { return { _mm_loadu_pd (p) }; }
    // _mm_load_pd needs p 16-byte aligned or it faults; the scalar build has no such requirement,
    // so an unaligned pointer can pass on one build and fail on the other.
    static DoublePair loadAligned (const double* p) noexcept    { return { _mm_load_pd (p) }; }
    // _mm_set_pd takes the high element first, so the arguments are swapped to put first in the
    // low lane.
    static DoublePair of (double first, double second) noexcept { return { _mm_set_pd (second, first) }; }
    static DoublePair all (double x) noexcept                   { return { _mm_set1_pd (x) }; }

    friend DoublePair operator+ (DoublePair a, DoublePair b) noexcept { return { _mm_add_pd (a.v, b.v) }; }
    friend DoublePair operator- (DoublePair a, DoublePair b) noexcept { return { _mm_sub_pd (a.v, b.v) }; }
    friend DoublePair operator* (DoublePair a, DoublePair b) noexcept { return { _mm_mul_pd (a.v, b.v) }; }
    friend DoublePair operator/ (DoublePair a, DoublePair b) noexcept { return { _mm_div_pd (a.v, b.v) }; }

    // minpd and maxpd return the second operand when either lane is NaN or both are equal: min
    // (NaN, 1) gives 1 but min (1, NaN) gives NaN, and min (-0, +0) gives +0.
    friend DoublePair min (DoublePair a, DoublePair b) noexcept { return { _mm_min_pd (a.v, b.v) }; }
    friend DoublePair max (DoublePair a, DoublePair b) noexcept { return { _mm_max_pd (a.v, b.v) }; }

    double first() const noexcept  { return _mm_cvtsd_f64 (v); }
    double second() const noexcept { return _mm_cvtsd_f64 (_mm_unpackhi_pd (v, v)); }

    /** |first| <= limit or |second| <= limit (a NaN is neither). */
    bool anyMagnitudeAtMost (double limit) const noexcept
    {
        // Clearing the sign bit gives the magnitude; cmple is false for NaN, so a NaN lane never
        // counts.
        const auto magnitude = _mm_andnot_pd (_mm_set1_pd (-0.0), v);
        return _mm_movemask_pd (_mm_cmple_pd (magnitude, _mm_set1_pd (limit))) != 0;
    }

    void store (double* p) const noexcept { _mm_storeu_pd (p, v); }

    /** first + second. */
    double sum() const noexcept { return _mm_cvtsd_f64 (_mm_add_sd (v, _mm_unpackhi_pd (v, v))); }

    DoublePair abs() const noexcept { return { _mm_andnot_pd (_mm_set1_pd (-0.0), v) }; }

    /** Lane bits (1 first, 2 second) where lo <= lane < hi; a NaN lane is never inside. */
    int lanesInside (double lo, double hi) const noexcept
    {
        // Both comparisons are false for NaN, so a NaN lane contributes no bit.
        return _mm_movemask_pd (_mm_and_pd (_mm_cmpge_pd (v, _mm_set1_pd (lo)), _mm_cmplt_pd (v, _mm_set1_pd (hi))));
    }

    /** Lane bits where lane < limit, and where lane <= limit. */
    int lanesBelow (double limit) const noexcept   { return _mm_movemask_pd (_mm_cmplt_pd (v, _mm_set1_pd (limit))); }
    int lanesAtMost (double limit) const noexcept  { return _mm_movemask_pd (_mm_cmple_pd (v, _mm_set1_pd (limit))); }

    /** Both lanes truncated towards zero, for values that fit an int. */
    void truncate (int (&out)[2]) const noexcept
    {
        // The two truncated ints land in the low two 32-bit elements of the result.
        const auto ints = _mm_cvttpd_epi32 (v);
        out[0] = _mm_cvtsi128_si32 (ints);
        // The shuffle moves 32-bit element 1 to element 0 so that cvtsi128 can read it.
        out[1] = _mm_cvtsi128_si32 (_mm_shuffle_epi32 (ints, _MM_SHUFFLE (1, 1, 1, 1)));
    }

    /** The same as whole numbers in double. */
    DoublePair truncated() const noexcept { return { _mm_cvtepi32_pd (_mm_cvttpd_epi32 (v)) }; }

    // Comparisons give a mask: every bit set in the lanes where they hold.
    friend DoublePair operator< (DoublePair a, DoublePair b) noexcept  { return { _mm_cmplt_pd (a.v, b.v) }; }
    friend DoublePair operator<= (DoublePair a, DoublePair b) noexcept { return { _mm_cmple_pd (a.v, b.v) }; }
    friend DoublePair operator== (DoublePair a, DoublePair b) noexcept { return { _mm_cmpeq_pd (a.v, b.v) }; }
    friend DoublePair operator!= (DoublePair a, DoublePair b) noexcept { return { _mm_cmpneq_pd (a.v, b.v) }; }
    friend DoublePair operator& (DoublePair a, DoublePair b) noexcept  { return { _mm_and_pd (a.v, b.v) }; }
    friend DoublePair operator| (DoublePair a, DoublePair b) noexcept  { return { _mm_or_pd (a.v, b.v) }; }

    /** The mask of the lanes whose bits (1 first, 2 second) are set. */
    static DoublePair laneMask (int bits) noexcept
    {
        // _mm_set_epi64x takes the high lane first, and negating 0 or 1 gives 0 or all ones: bits
        // 2 gives (0, all ones), so only the second lane is selected.
        return { _mm_castsi128_pd (_mm_set_epi64x (-static_cast<long long> ((bits >> 1) & 1), -static_cast<long long> (bits & 1))) };
    }

    /** mask's lanes of a, the others of b. */
    static DoublePair select (DoublePair mask, DoublePair a, DoublePair b) noexcept
    {
        // A bitwise blend: with the all-ones or all-zero lanes that comparisons and laneMask
        // produce it picks whole lanes, as the scalar select does.
        return { _mm_or_pd (_mm_and_pd (mask.v, a.v), _mm_andnot_pd (mask.v, b.v)) };
    }

    /** Lane bits (1 first, 2 second) of a mask. */
    int lanes() const noexcept { return _mm_movemask_pd (v); }

    /** (a.first, b.first) and (a.second, b.second). */
    static DoublePair firsts (DoublePair a, DoublePair b) noexcept  { return { _mm_unpacklo_pd (a.v, b.v) }; }
    static DoublePair seconds (DoublePair a, DoublePair b) noexcept { return { _mm_unpackhi_pd (a.v, b.v) }; }
   #else
    // a is the first lane, b the second.
    double a, b;

    static DoublePair load (const double* p) noexcept           { return { p[0], p[1] }; }
    static DoublePair loadAligned (const double* p) noexcept    { return { p[0], p[1] }; }
    static DoublePair of (double first, double second) noexcept { return { first, second }; }
    static DoublePair all (double x) noexcept                   { return { x, x }; }

    friend DoublePair operator+ (DoublePair x, DoublePair y) noexcept { return { x.a + y.a, x.b + y.b }; }
    friend DoublePair operator- (DoublePair x, DoublePair y) noexcept { return { x.a - y.a, x.b - y.b }; }
    friend DoublePair operator* (DoublePair x, DoublePair y) noexcept { return { x.a * y.a, x.b * y.b }; }
    friend DoublePair operator/ (DoublePair x, DoublePair y) noexcept { return { x.a / y.a, x.b / y.b }; }

    // As the SSE2 instructions: the second operand unless the first is smaller (larger).
    friend DoublePair min (DoublePair x, DoublePair y) noexcept { return { x.a < y.a ? x.a : y.a, x.b < y.b ? x.b : y.b }; }
    // Written to match maxpd: max (1, NaN) gives NaN, max (NaN, 1) gives 1.
    friend DoublePair max (DoublePair x, DoublePair y) noexcept { return { x.a > y.a ? x.a : y.a, x.b > y.b ? x.b : y.b }; }

    // std::abs of a NaN compares false, as the SSE2 cmple does.
    bool anyMagnitudeAtMost (double limit) const noexcept { return std::abs (a) <= limit || std::abs (b) <= limit; }

    double first() const noexcept  { return a; }
    double second() const noexcept { return b; }

    void store (double* p) const noexcept { p[0] = a; p[1] = b; }

    double sum() const noexcept { return a + b; }

    DoublePair abs() const noexcept { return { std::abs (a), std::abs (b) }; }

    int lanesInside (double lo, double hi) const noexcept
    {
        // Each NaN lane fails both comparisons and adds no bit.
        return (a >= lo && a < hi ? 1 : 0) | (b >= lo && b < hi ? 2 : 0);
    }

    int lanesBelow (double limit) const noexcept   { return (a < limit ? 1 : 0) | (b < limit ? 2 : 0); }
    int lanesAtMost (double limit) const noexcept  { return (a <= limit ? 1 : 0) | (b <= limit ? 2 : 0); }

    void truncate (int (&out)[2]) const noexcept
    {
        // static_cast truncates towards zero, as cvttpd does for values in int range.
        out[0] = static_cast<int> (a);
        out[1] = static_cast<int> (b);
    }

    // The round trip through int truncates towards zero, so it holds only for values that fit an
    // int, as the SSE2 version does.
    DoublePair truncated() const noexcept { return { static_cast<double> (static_cast<int> (a)), static_cast<double> (static_cast<int> (b)) }; }

    // A mask lane is a double whose 64 bits are all set (a NaN as a number), so masks are meant
    // for &, |, select and lanes(), not for arithmetic.
    friend DoublePair operator< (DoublePair x, DoublePair y) noexcept  { return { maskOf (x.a < y.a), maskOf (x.b < y.b) }; }
    friend DoublePair operator<= (DoublePair x, DoublePair y) noexcept { return { maskOf (x.a <= y.a), maskOf (x.b <= y.b) }; }
    friend DoublePair operator== (DoublePair x, DoublePair y) noexcept { return { maskOf (x.a == y.a), maskOf (x.b == y.b) }; }
    friend DoublePair operator!= (DoublePair x, DoublePair y) noexcept { return { maskOf (x.a != y.a), maskOf (x.b != y.b) }; }
    friend DoublePair operator& (DoublePair x, DoublePair y) noexcept  { return { andBits (x.a, y.a), andBits (x.b, y.b) }; }
    friend DoublePair operator| (DoublePair x, DoublePair y) noexcept  { return { orBits (x.a, y.a), orBits (x.b, y.b) }; }

    static DoublePair laneMask (int bits) noexcept { return { maskOf ((bits & 1) != 0), maskOf ((bits & 2) != 0) }; }

    static DoublePair select (DoublePair mask, DoublePair x, DoublePair y) noexcept
    {
        // Only the sign bit is tested, which every all-ones mask lane has set, matching the SSE2
        // blend for such masks.
        return { std::signbit (mask.a) ? x.a : y.a, std::signbit (mask.b) ? x.b : y.b };
    }

    // The sign bit of each lane, as movemask reads it.
    int lanes() const noexcept { return (std::signbit (a) ? 1 : 0) | (std::signbit (b) ? 2 : 0); }

    static DoublePair firsts (DoublePair x, DoublePair y) noexcept  { return { x.a, y.a }; }
    static DoublePair seconds (DoublePair x, DoublePair y) noexcept { return { x.b, y.b }; }

private:
    static double maskOf (bool holds) noexcept
    {
        // ~0 sets all 64 bits; zero leaves the lane clear.
        const std::uint64_t bits = holds ? ~std::uint64_t {} : 0;
        double result;
        // memcpy moves the bits without breaking the aliasing rules.
        std::memcpy (&result, &bits, sizeof (result));
        return result;
    }

    template <typename Combine>
    static double bitwise (double x, double y, Combine combine) noexcept
    {
        // The doubles are copied into integers so that the bit operation acts on their raw
        // patterns.
        std::uint64_t bx, by;
        std::memcpy (&bx, &x, sizeof (bx));
        std::memcpy (&by, &y, sizeof (by));
        // combine is & or |, applied to the whole 64-bit patterns.
        bx = combine (bx, by);
        std::memcpy (&x, &bx, sizeof (x));
        return x;
    }

    static double andBits (double x, double y) noexcept { return bitwise (x, y, [] (std::uint64_t p, std::uint64_t q) { return p & q; }); }
    static double orBits (double x, double y) noexcept  { return bitwise (x, y, [] (std::uint64_t p, std::uint64_t q) { return p | q; }); }

public:
   #endif

    // 0 reads the first lane; any other i reads the second.
    double lane (int i) const noexcept { return i == 0 ? first() : second(); }

    /** The same with lane i replaced by x. */
    DoublePair withLane (int i, double x) const noexcept { return i == 0 ? of (x, second()) : of (first(), x); }

    // Built from operator+ so that it serves both builds unchanged.
    DoublePair& operator+= (DoublePair other) noexcept { return *this = *this + other; }

    /** A constant times both lanes, so that one formula serves double and DoublePair. */
    friend DoublePair operator* (double a, DoublePair b) noexcept { return all (a) * b; }
};

/** Two floats side by side (the low half of an SSE register), or two plain floats. */
struct FloatPair
{
   #if TAMBERLIN_SSE2
    // Only the low two of the four float elements are read back; the upper two lanes are computed
    // but never used.
    __m128 v;

    // _mm_set_ss zeroes the upper three elements and unpacklo interleaves the low ones, giving
    // (first, second, 0, 0).
    static FloatPair of (float first, float second) noexcept { return { _mm_unpacklo_ps (_mm_set_ss (first), _mm_set_ss (second)) }; }
    static FloatPair all (float x) noexcept                  { return { _mm_set1_ps (x) }; }

    friend FloatPair operator+ (FloatPair a, FloatPair b) noexcept { return { _mm_add_ps (a.v, b.v) }; }
    friend FloatPair operator- (FloatPair a, FloatPair b) noexcept { return { _mm_sub_ps (a.v, b.v) }; }
    friend FloatPair operator* (FloatPair a, FloatPair b) noexcept { return { _mm_mul_ps (a.v, b.v) }; }
    friend FloatPair operator/ (FloatPair a, FloatPair b) noexcept { return { _mm_div_ps (a.v, b.v) }; }

    float first() const noexcept  { return _mm_cvtss_f32 (v); }
    // The shuffle copies element 1 into element 0, where cvtss reads it.
    float second() const noexcept { return _mm_cvtss_f32 (_mm_shuffle_ps (v, v, _MM_SHUFFLE (1, 1, 1, 1))); }
   #else
    // a is the first lane, b the second.
    float a, b;

    static FloatPair of (float first, float second) noexcept { return { first, second }; }
    static FloatPair all (float x) noexcept                  { return { x, x }; }

    friend FloatPair operator+ (FloatPair x, FloatPair y) noexcept { return { x.a + y.a, x.b + y.b }; }
    friend FloatPair operator- (FloatPair x, FloatPair y) noexcept { return { x.a - y.a, x.b - y.b }; }
    friend FloatPair operator* (FloatPair x, FloatPair y) noexcept { return { x.a * y.a, x.b * y.b }; }
    friend FloatPair operator/ (FloatPair x, FloatPair y) noexcept { return { x.a / y.a, x.b / y.b }; }

    float first() const noexcept  { return a; }
    float second() const noexcept { return b; }
   #endif
};
