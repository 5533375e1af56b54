#include "HalfBandStage.h"

#include "InstructionSet.h"
#include "Simd.h"
#include "SimdQuads.h"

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

    // Pushes x into a doubled ring of 2a samples: the newest 2a then lie at pos .. pos + 2a - 1.
    inline void push (float* ring, int& pos, int a, float x) noexcept
    {
        pos = (pos != 0 ? pos : 2 * a) - 1;
        ring[pos] = x;
        ring[pos + 2 * a] = x;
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

void HalfBandStage::pushUp (const float* input, int n) noexcept
{
    float* ring = upHistory.data();
    float* delay = upDelay.data();
    int pos = upPos, d = upDelayPos;

    for (int i = 0; i < n; ++i)
    {
        push (ring, pos, halfLength, input[i]);

        // The centre tap is a plain delay of a - 1 input samples.
        delay[d] = input[i];
        d = d + 1 < halfLength ? d + 1 : 0;
    }

    upPos = pos;
    upDelayPos = d;
}

void HalfBandStage::pushDown (const float* input, float* delayed, int n) noexcept
{
    float* ring = downHistory.data();
    float* delay = downDelay.data();
    int pos = downPos, d = downDelayPos;

    for (int i = 0; i < n; ++i)
    {
        push (ring, pos, halfLength, input[2 * i]);

        // The centre tap: the odd input of a samples ago.
        delay[d] = input[2 * i + 1];
        d = d + 1 <= halfLength ? d + 1 : 0;
        delayed[i] = delay[d];
    }

    downPos = pos;
    downDelayPos = d;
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

//==============================================================================
namespace
{
    constexpr int maxWindow = 2 * 48 + 128;

    constexpr auto tapRepeats = HalfBandStage::tapRepeats;

    // The FIR over window[i .. i + 2a - 1] for both channels, pairs of taps
    // added first, four partial sums; each tap is stored repeated, one copy per lane.
    TAMBERLIN_INLINE_BODY DoublePair stereoFir (const DoublePair* window, const double* repeatedTaps, int a) noexcept
    {
        const DoublePair* oldest = window;
        const DoublePair* newest = window + 2 * a - 1;
        auto s0 = DoublePair::all (0.0), s1 = s0, s2 = s0, s3 = s0;
        const auto tap = [repeatedTaps] (int k) { return DoublePair::load (repeatedTaps + tapRepeats * k); };
        int k = 0;

        for (; k + 4 <= a; k += 4)
        {
            s0 += (oldest[k] + newest[-k]) * tap (k);
            s1 += (oldest[k + 1] + newest[-k - 1]) * tap (k + 1);
            s2 += (oldest[k + 2] + newest[-k - 2]) * tap (k + 2);
            s3 += (oldest[k + 3] + newest[-k - 3]) * tap (k + 3);
        }

        for (; k < a; ++k)
            s0 += (oldest[k] + newest[-k]) * tap (k);

        return (s0 + s1) + (s2 + s3);
    }

    // The FIR sums for n outputs in a row, built once for each instruction set.
    TAMBERLIN_INLINE_BODY void firSums (const DoublePair* window, const double* repeatedTaps, int a, int n, DoublePair* sums) noexcept
    {
        for (int i = 0; i < n; ++i)
            sums[i] = stereoFir (window + i, repeatedTaps, a);
    }

   #if TAMBERLIN_AVX2_PATH
    // The same two outputs at a time: the window entries of outputs i and
    // i + 1 lie side by side, so one quad holds both channels of both.
    TAMBERLIN_INLINE_BODY void firSumsInTwos (const DoublePair* window, const double* repeatedTaps, int a, int n, DoublePair* sums) noexcept
    {
        int i = 0;

        for (; i + 2 <= n; i += 2)
        {
            const auto* oldest = reinterpret_cast<const double*> (window + i);
            const auto* newest = reinterpret_cast<const double*> (window + i + 2 * a - 1);
            const auto term = [&] (int k)
            {
                return (VectorQuad::load (oldest + 2 * k) + VectorQuad::load (newest - 2 * k)) * VectorQuad::load (repeatedTaps + tapRepeats * k);
            };
            auto s0 = VectorQuad::all (0.0), s1 = s0, s2 = s0, s3 = s0;
            int k = 0;

            for (; k + 4 <= a; k += 4)
            {
                s0 = s0 + term (k);
                s1 = s1 + term (k + 1);
                s2 = s2 + term (k + 2);
                s3 = s3 + term (k + 3);
            }

            for (; k < a; ++k)
                s0 = s0 + term (k);

            const auto total = (s0 + s1) + (s2 + s3);
            sums[i] = total.low();
            sums[i + 1] = total.high();
        }

        if (i < n)
            sums[i] = stereoFir (window + i, repeatedTaps, a);
    }
   #endif

    void firSumsBaseline (const DoublePair* window, const double* repeatedTaps, int a, int n, DoublePair* sums) noexcept
    {
        firSums (window, repeatedTaps, a, n, sums);
    }

   #if TAMBERLIN_AVX2_PATH
    TAMBERLIN_TARGET_AVX2_FMA_FLATTEN
    void firSumsAvx2 (const DoublePair* window, const double* repeatedTaps, int a, int n, DoublePair* sums) noexcept
    {
        firSumsInTwos (window, repeatedTaps, a, n, sums);
    }
   #endif

    void firSumsWith (InstructionSet set, const DoublePair* window, const double* repeatedTaps, int a, int n, DoublePair* sums) noexcept
    {
       #if TAMBERLIN_AVX2_PATH
        if (set == InstructionSet::avx2Fma)
            return firSumsAvx2 (window, repeatedTaps, a, n, sums);
       #endif

        firSumsBaseline (window, repeatedTaps, a, n, sums);
    }
}

void HalfBandStage::gatherWindow (DoublePair* window, const HalfBandStage& l, const HalfBandStage& r, bool upPath,
                                  const float* newLeft, const float* newRight, int stride, int n) noexcept
{
    const int a = l.halfLength;
    const auto& ringL = upPath ? l.upHistory : l.downHistory;
    const auto& ringR = upPath ? r.upHistory : r.downHistory;
    const int posL = upPath ? l.upPos : l.downPos;
    const int posR = upPath ? r.upPos : r.downPos;
    int m = 0;

    for (int k = 2 * a - 2; k >= 0; --k, ++m)
        window[m] = DoublePair::of (ringL[static_cast<std::size_t> (posL + k)], ringR[static_cast<std::size_t> (posR + k)]);

    for (int i = 0; i < n; ++i, ++m)
        window[m] = DoublePair::of (newLeft[i * stride], newRight[i * stride]);
}

bool HalfBandStage::holdsTheSameHistoryAs (const HalfBandStage& other) const noexcept
{
    return halfLength == other.halfLength && upPos == other.upPos && downPos == other.downPos
        && upDelayPos == other.upDelayPos && downDelayPos == other.downDelayPos
        && upHistory == other.upHistory && downHistory == other.downHistory
        && upDelay == other.upDelay && downDelay == other.downDelay;
}

void HalfBandStage::upsampleStereo (HalfBandStage& left, HalfBandStage& right, const float* const* input,
                                    float* const* output, int numInputs, InstructionSet set) noexcept
{
    const int a = left.halfLength;

    if (right.halfLength != a || 2 * a - 1 + numInputs > maxWindow)
    {
        left.upsample (input[0], output[0], numInputs);
        right.upsample (input[1], output[1], numInputs);
        return;
    }

    DoublePair window[maxWindow];
    gatherWindow (window, left, right, true, input[0], input[1], 1, numInputs);
    DoublePair sums[maxWindow];
    firSumsWith (set, window, left.repeatedCoefficients.data(), a, numInputs, sums);

    // The odd outputs are the inputs of a - 1 samples ago, which the window holds at a + i.
    for (int i = 0; i < numInputs; ++i)
    {
        output[0][2 * i] = static_cast<float> (sums[i].first()) * 2.0f;
        output[1][2 * i] = static_cast<float> (sums[i].second()) * 2.0f;
        output[0][2 * i + 1] = static_cast<float> (window[a + i].first());
        output[1][2 * i + 1] = static_cast<float> (window[a + i].second());
    }

    left.pushUp (input[0], numInputs);
    right.pushUp (input[1], numInputs);
}

void HalfBandStage::downsampleStereo (HalfBandStage& left, HalfBandStage& right, const float* const* input,
                                      float* const* output, int numOutputs, InstructionSet set) noexcept
{
    const int a = left.halfLength;

    if (right.halfLength != a || 2 * a - 1 + numOutputs > maxWindow)
    {
        left.downsample (input[0], output[0], numOutputs);
        right.downsample (input[1], output[1], numOutputs);
        return;
    }

    DoublePair window[maxWindow];
    gatherWindow (window, left, right, false, input[0], input[1], 2, numOutputs);
    DoublePair sums[maxWindow];
    firSumsWith (set, window, left.repeatedCoefficients.data(), a, numOutputs, sums);
    // The odd inputs of a samples ago, read before the output overwrites the input.
    float delayed[2][maxWindow];
    left.pushDown (input[0], delayed[0], numOutputs);
    right.pushDown (input[1], delayed[1], numOutputs);

    for (int i = 0; i < numOutputs; ++i)
    {
        const auto sum = sums[i];
        output[0][i] = delayed[0][i] * 0.5f + static_cast<float> (sum.first());
        output[1][i] = delayed[1][i] * 0.5f + static_cast<float> (sum.second());
    }
}
