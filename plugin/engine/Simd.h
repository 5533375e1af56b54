#pragma once

#include <cmath>

// SSE2 where the target has it (every x86-64), plain code elsewhere.
#if defined (__SSE2__) || defined (_M_X64) || (defined (_M_IX86_FP) && _M_IX86_FP >= 2)
 #include <emmintrin.h>
 #define TAMBERLIN_SSE2 1
#else
 #define TAMBERLIN_SSE2 0
#endif

/** Two doubles side by side: one SSE2 register, or two plain doubles. */
struct DoublePair
{
   #if TAMBERLIN_SSE2
    __m128d v;

    static DoublePair load (const double* p) noexcept           { return { _mm_loadu_pd (p) }; }
    static DoublePair of (double first, double second) noexcept { return { _mm_set_pd (second, first) }; }
    static DoublePair all (double x) noexcept                   { return { _mm_set1_pd (x) }; }

    friend DoublePair operator+ (DoublePair a, DoublePair b) noexcept { return { _mm_add_pd (a.v, b.v) }; }
    friend DoublePair operator- (DoublePair a, DoublePair b) noexcept { return { _mm_sub_pd (a.v, b.v) }; }
    friend DoublePair operator* (DoublePair a, DoublePair b) noexcept { return { _mm_mul_pd (a.v, b.v) }; }
    friend DoublePair operator/ (DoublePair a, DoublePair b) noexcept { return { _mm_div_pd (a.v, b.v) }; }

    friend DoublePair min (DoublePair a, DoublePair b) noexcept { return { _mm_min_pd (a.v, b.v) }; }
    friend DoublePair max (DoublePair a, DoublePair b) noexcept { return { _mm_max_pd (a.v, b.v) }; }

    double first() const noexcept  { return _mm_cvtsd_f64 (v); }
    double second() const noexcept { return _mm_cvtsd_f64 (_mm_unpackhi_pd (v, v)); }

    /** |first| <= limit or |second| <= limit (a NaN is neither). */
    bool anyMagnitudeAtMost (double limit) const noexcept
    {
        const auto magnitude = _mm_andnot_pd (_mm_set1_pd (-0.0), v);
        return _mm_movemask_pd (_mm_cmple_pd (magnitude, _mm_set1_pd (limit))) != 0;
    }

    void store (double* p) const noexcept { _mm_storeu_pd (p, v); }

    /** first + second. */
    double sum() const noexcept { return _mm_cvtsd_f64 (_mm_add_sd (v, _mm_unpackhi_pd (v, v))); }
   #else
    double a, b;

    static DoublePair load (const double* p) noexcept           { return { p[0], p[1] }; }
    static DoublePair of (double first, double second) noexcept { return { first, second }; }
    static DoublePair all (double x) noexcept                   { return { x, x }; }

    friend DoublePair operator+ (DoublePair x, DoublePair y) noexcept { return { x.a + y.a, x.b + y.b }; }
    friend DoublePair operator- (DoublePair x, DoublePair y) noexcept { return { x.a - y.a, x.b - y.b }; }
    friend DoublePair operator* (DoublePair x, DoublePair y) noexcept { return { x.a * y.a, x.b * y.b }; }
    friend DoublePair operator/ (DoublePair x, DoublePair y) noexcept { return { x.a / y.a, x.b / y.b }; }

    // As the SSE2 instructions: the second operand unless the first is smaller (larger).
    friend DoublePair min (DoublePair x, DoublePair y) noexcept { return { x.a < y.a ? x.a : y.a, x.b < y.b ? x.b : y.b }; }
    friend DoublePair max (DoublePair x, DoublePair y) noexcept { return { x.a > y.a ? x.a : y.a, x.b > y.b ? x.b : y.b }; }

    bool anyMagnitudeAtMost (double limit) const noexcept { return std::abs (a) <= limit || std::abs (b) <= limit; }

    double first() const noexcept  { return a; }
    double second() const noexcept { return b; }

    void store (double* p) const noexcept { p[0] = a; p[1] = b; }

    double sum() const noexcept { return a + b; }
   #endif

    DoublePair& operator+= (DoublePair other) noexcept { return *this = *this + other; }

    /** A constant times both lanes, so that one formula serves double and DoublePair. */
    friend DoublePair operator* (double a, DoublePair b) noexcept { return all (a) * b; }
};

/** Two floats side by side (the low half of an SSE register), or two plain floats. */
struct FloatPair
{
   #if TAMBERLIN_SSE2
    __m128 v;

    static FloatPair of (float first, float second) noexcept { return { _mm_unpacklo_ps (_mm_set_ss (first), _mm_set_ss (second)) }; }
    static FloatPair all (float x) noexcept                  { return { _mm_set1_ps (x) }; }

    friend FloatPair operator+ (FloatPair a, FloatPair b) noexcept { return { _mm_add_ps (a.v, b.v) }; }
    friend FloatPair operator- (FloatPair a, FloatPair b) noexcept { return { _mm_sub_ps (a.v, b.v) }; }
    friend FloatPair operator* (FloatPair a, FloatPair b) noexcept { return { _mm_mul_ps (a.v, b.v) }; }
    friend FloatPair operator/ (FloatPair a, FloatPair b) noexcept { return { _mm_div_ps (a.v, b.v) }; }

    float first() const noexcept  { return _mm_cvtss_f32 (v); }
    float second() const noexcept { return _mm_cvtss_f32 (_mm_shuffle_ps (v, v, _MM_SHUFFLE (1, 1, 1, 1))); }
   #else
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
