#include "HalfBandStage.h"

#include "InstructionSet.h"
#include "Simd.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
    constexpr double kaiserBeta = 13.0;
    constexpr double pi = 3.14159265358979323846;

    // Modified Bessel function of the first kind, order 0: the first 40 terms of its series.
    double besselI0 (double x) noexcept
    {
        double sum = 1.0, term = 1.0;

        for (int k = 1; k < 40; ++k)
        {
            const auto r = x / (2.0 * k);
            term *= r * r;
            sum += term;
        }

        return sum;
    }

    // The symmetric odd-tap FIR over the newest 2a samples. With symmetric taps
    // it is the plain dot product of the 2a samples with all 2a coefficients;
    // every product of two floats is exact in double, so the sum differs from
    // adding the pairs first only in its rounding. Eight partial sums keep the
    // additions from waiting on each other. The newest sample, stored just
    // before, is read on its own: a wide read over it would wait for the store.
    inline double firSum (const float* ring, int pos, const double* taps, int a) noexcept
    {
        const float* x = ring + pos;
        const int n = 2 * a;
        const auto newest = static_cast<double> (x[0]) * taps[0];
        int k = 1;

       #if TAMBERLIN_SSE2
        __m128d acc0 = _mm_setzero_pd(), acc1 = _mm_setzero_pd(), acc2 = _mm_setzero_pd(), acc3 = _mm_setzero_pd();

        for (; k + 8 <= n; k += 8)
        {
            const __m128 lo = _mm_loadu_ps (x + k);
            const __m128 hi = _mm_loadu_ps (x + k + 4);
            acc0 = _mm_add_pd (acc0, _mm_mul_pd (_mm_cvtps_pd (lo), _mm_loadu_pd (taps + k)));
            acc1 = _mm_add_pd (acc1, _mm_mul_pd (_mm_cvtps_pd (_mm_movehl_ps (lo, lo)), _mm_loadu_pd (taps + k + 2)));
            acc2 = _mm_add_pd (acc2, _mm_mul_pd (_mm_cvtps_pd (hi), _mm_loadu_pd (taps + k + 4)));
            acc3 = _mm_add_pd (acc3, _mm_mul_pd (_mm_cvtps_pd (_mm_movehl_ps (hi, hi)), _mm_loadu_pd (taps + k + 6)));
        }

        for (; k + 2 <= n; k += 2)
        {
            double twoFloats;
            std::memcpy (&twoFloats, x + k, sizeof (twoFloats));
            const __m128 pair = _mm_castpd_ps (_mm_set_sd (twoFloats));
            acc0 = _mm_add_pd (acc0, _mm_mul_pd (_mm_cvtps_pd (pair), _mm_loadu_pd (taps + k)));
        }

        const __m128d sum = _mm_add_pd (_mm_add_pd (acc0, acc1), _mm_add_pd (acc2, acc3));
        auto total = _mm_cvtsd_f64 (_mm_add_sd (sum, _mm_unpackhi_pd (sum, sum)));
       #else
        // The same partial sums, added in the same order.
        double acc[8] {};

        for (; k + 8 <= n; k += 8)
            for (int i = 0; i < 8; ++i)
                acc[i] += static_cast<double> (x[k + i]) * taps[k + i];

        for (; k + 2 <= n; k += 2)
        {
            acc[0] += static_cast<double> (x[k]) * taps[k];
            acc[1] += static_cast<double> (x[k + 1]) * taps[k + 1];
        }

        auto total = ((acc[0] + acc[2]) + (acc[4] + acc[6])) + ((acc[1] + acc[3]) + (acc[5] + acc[7]));
       #endif

        // 2a - 1 is odd: one product is left over.
        total += static_cast<double> (x[k]) * taps[k];
        return total + newest;
    }
}

void HalfBandStage::design (int newHalfLength)
{
    const int a = std::max (1, newHalfLength);
    halfLength = a;
    coefficients.assign (static_cast<std::size_t> (2 * a), 0.0f);

    const int n = 2 * a - 1;
    const auto i0Beta = besselI0 (kaiserBeta);

    for (int i = 0; i < a; ++i)
    {
        const double offset = -n + 2 * i;
        const auto ratio = offset / n;
        const auto r = std::sqrt (std::max (0.0, 1.0 - ratio * ratio));
        const auto sinc = std::sin (offset * pi * 0.5) / (offset * pi);
        const auto value = static_cast<float> (sinc * besselI0 (kaiserBeta * r) / i0Beta);
        coefficients[static_cast<std::size_t> (i)] = value;
        coefficients[static_cast<std::size_t> (2 * a - 1 - i)] = value;
    }

    // The odd taps of a half-band filter sum to 0.5 for unit gain at DC.
    double sum = 0.0;

    for (auto c : coefficients)
        sum += static_cast<double> (c);

    for (auto& c : coefficients)
        c = static_cast<float> (static_cast<double> (c) * 0.5 / sum);

    wideCoefficients.assign (coefficients.begin(), coefficients.end());
    repeatedCoefficients.resize (static_cast<std::size_t> (tapRepeats * a));

    for (std::size_t i = 0; i < repeatedCoefficients.size(); ++i)
        repeatedCoefficients[i] = wideCoefficients[i / tapRepeats];

    upHistory.assign (static_cast<std::size_t> (4 * a), 0.0f);
    downHistory.assign (static_cast<std::size_t> (4 * a), 0.0f);
    upDelay.assign (static_cast<std::size_t> (a + 1), 0.0f);
    downDelay.assign (static_cast<std::size_t> (a + 1), 0.0f);
    reset();
}

void HalfBandStage::reset() noexcept
{
    std::fill (upHistory.begin(), upHistory.end(), 0.0f);
    std::fill (downHistory.begin(), downHistory.end(), 0.0f);
    std::fill (upDelay.begin(), upDelay.end(), 0.0f);
    std::fill (downDelay.begin(), downDelay.end(), 0.0f);
    upPos = 0;
    downPos = 0;
    upDelayPos = 0;
    downDelayPos = 0;
}

void HalfBandStage::startUpPathInStepWith (const HalfBandStage& other) noexcept
{
    std::copy_n (other.upHistory.begin(), std::min (other.upHistory.size(), upHistory.size()), upHistory.begin());
    std::copy_n (other.upDelay.begin(), std::min (other.upDelay.size(), upDelay.size()), upDelay.begin());
    upPos = other.upPos;
    upDelayPos = other.upDelayPos;
}

namespace
{
    // x held to [0, size) by whole turns of a ring of size.
    inline int wrapped (int x, int size) noexcept
    {
        while (x < 0)
            x += size;

        while (x >= size)
            x -= size;

        return x;
    }

    // n samples (every stride-th of input) pushed into a doubled ring of 2a,
    // as n pushes one after the other would leave it: the position moves down
    // by n, and only the newest 2a are written, each twice.
    void pushBlock (float* ring, int& pos, int a, const float* input, int stride, int n) noexcept
    {
        const int size = 2 * a;
        const int first = std::max (0, n - size);
        pos = wrapped (pos - n, size);
        int p = wrapped (pos + n - 1 - first, size);

        for (int i = first; i < n; ++i)
        {
            ring[p] = ring[p + size] = input[i * stride];
            p = p > 0 ? p - 1 : size - 1;
        }
    }

    // n samples written one after the other into a ring of size from position
    // d on; only the newest size are written. Returns the position after them.
    int writeBlock (float* ring, int d, int size, const float* input, int stride, int n) noexcept
    {
        const int first = std::max (0, n - size);
        int q = wrapped (d + first, size);

        for (int i = first; i < n; ++i)
        {
            ring[q] = input[i * stride];
            q = q + 1 < size ? q + 1 : 0;
        }

        return wrapped (d + n, size);
    }
}

void HalfBandStage::pushUp (const float* input, int n) noexcept
{
    pushBlock (upHistory.data(), upPos, halfLength, input, 1, n);

    // The centre tap is a plain delay of a - 1 input samples.
    upDelayPos = writeBlock (upDelay.data(), upDelayPos, halfLength, input, 1, n);
}

void HalfBandStage::pushDown (const float* input, float* delayed, int n) noexcept
{
    pushBlock (downHistory.data(), downPos, halfLength, input, 2, n);

    // The centre tap: the odd input of a samples ago, from the ring for the
    // first a outputs (read before the block overwrites them), then from the block.
    const int a = halfLength, size = a + 1;
    const float* odd = input + 1;

    for (int i = 0, q = wrapped (downDelayPos + 1, size); i < std::min (n, a); ++i, q = q + 1 < size ? q + 1 : 0)
        delayed[i] = downDelay[static_cast<std::size_t> (q)];

    for (int i = a; i < n; ++i)
        delayed[i] = odd[2 * (i - a)];

    downDelayPos = writeBlock (downDelay.data(), downDelayPos, size, odd, 2, n);
}

float HalfBandStage::stepUp (float x) noexcept
{
    pushUp (&x, 1);
    return upDelay[static_cast<std::size_t> (upDelayPos)];
}

float HalfBandStage::stepDown (float even, float odd) noexcept
{
    const float pair[2] = { even, odd };
    float delayed;
    pushDown (pair, &delayed, 1);
    return delayed;
}

void HalfBandStage::upsample (const float* input, float* output, int numInputs) noexcept
{
    const int a = halfLength;
    const double* coeffs = wideCoefficients.data();

    for (int i = 0; i < numInputs; ++i)
    {
        const auto centre = stepUp (input[i]);
        const auto even = static_cast<float> (firSum (upHistory.data(), upPos, coeffs, a));

        output[2 * i] = even * 2.0f;   // the factor 2 of zero stuffing
        output[2 * i + 1] = centre;
    }
}

void HalfBandStage::downsample (const float* input, float* output, int numOutputs) noexcept
{
    const int a = halfLength;
    const double* coeffs = wideCoefficients.data();

    for (int i = 0; i < numOutputs; ++i)
    {
        const auto centre = stepDown (input[2 * i], input[2 * i + 1]);
        const auto sum = static_cast<float> (firSum (downHistory.data(), downPos, coeffs, a));

        output[i] = centre * 0.5f + sum;
    }
}

bool HalfBandStage::holdsTheSameHistoryAs (const HalfBandStage& other) const noexcept
{
    return halfLength == other.halfLength && upPos == other.upPos && downPos == other.downPos
        && upDelayPos == other.upDelayPos && downDelayPos == other.downDelayPos
        && upHistory == other.upHistory && downHistory == other.downHistory
        && upDelay == other.upDelay && downDelay == other.downDelay;
}
