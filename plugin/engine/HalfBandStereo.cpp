#include "HalfBandStage.h"

#include "InstructionSet.h"
#include "Simd.h"
#include "SimdQuads.h"

#include <cstring>

// Both channels of a stereo pair of stages at once: the rings are read into one
// window of both channels side by side, widened, over which the FIR sums run.

namespace
{
    constexpr int maxWindow = 2 * 48 + 128;

    constexpr auto tapRepeats = HalfBandStage::tapRepeats;

    // A doubled ring: its newest 2a samples lie from pos on, newest first.
    struct RingView
    {
        const float* samples;
        int pos;
    };

    // What one path's window is made of: both rings, then the block's new
    // samples (every stride-th input), count of them.
    struct WindowInput
    {
        RingView left, right;
        const float* newLeft;
        const float* newRight;
        int stride, count;
    };

    // The newest 2a - 1 samples of both rings, oldest first, followed by the
    // new ones: both channels side by side, widened.
    TAMBERLIN_INLINE_BODY void gatherWindow (DoublePair* window, const WindowInput& in, int a) noexcept
    {
        const float* oldLeft = in.left.samples + in.left.pos;
        const float* oldRight = in.right.samples + in.right.pos;
        int m = 0;

        for (int k = 2 * a - 2; k >= 0; --k, ++m)
            window[m] = DoublePair::of (oldLeft[k], oldRight[k]);

        for (int i = 0; i < in.count; ++i, ++m)
            window[m] = DoublePair::of (in.newLeft[i * in.stride], in.newRight[i * in.stride]);
    }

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

   #if TAMBERLIN_AVX2_PATH
    typedef float FourFloats __attribute__ ((vector_size (16)));

    TAMBERLIN_INLINE_BODY FourFloats loadFour (const float* p) noexcept
    {
        FourFloats f;
        std::memcpy (&f, p, sizeof (f));
        return f;
    }

    // Four samples of each channel as four window entries.
    TAMBERLIN_INLINE_BODY void widenFour (DoublePair* window, const FourFloats& left, const FourFloats& right) noexcept
    {
        VectorQuad first { __builtin_convertvector (left, VectorQuad::Lanes) }, second { __builtin_convertvector (right, VectorQuad::Lanes) };
        VectorQuad::interleave (first, second);
        first.store (reinterpret_cast<double*> (window));
        second.store (reinterpret_cast<double*> (window + 2));
    }

    // The same four samples at a time.
    TAMBERLIN_INLINE_BODY void gatherWindowInFours (DoublePair* window, const WindowInput& in, int a) noexcept
    {
        const float* oldLeft = in.left.samples + in.left.pos;
        const float* oldRight = in.right.samples + in.right.pos;
        const int old = 2 * a - 1;
        int m = 0;

        for (; m + 4 <= old; m += 4)
        {
            const int k = old - 1 - m;   // the oldest of the four is at k, the ring runs newest first
            const auto reversed = [] (const FourFloats& f) { return __builtin_shufflevector (f, f, 3, 2, 1, 0); };
            widenFour (window + m, reversed (loadFour (oldLeft + k - 3)), reversed (loadFour (oldRight + k - 3)));
        }

        for (; m < old; ++m)
            window[m] = DoublePair::of (oldLeft[old - 1 - m], oldRight[old - 1 - m]);

        int i = 0;

        if (in.stride == 1)
        {
            for (; i + 4 <= in.count; i += 4, m += 4)
                widenFour (window + m, loadFour (in.newLeft + i), loadFour (in.newRight + i));
        }
        else if (in.stride == 2)
        {
            const auto evens = [] (const float* p) { return __builtin_shufflevector (loadFour (p), loadFour (p + 4), 0, 2, 4, 6); };

            for (; i + 4 <= in.count; i += 4, m += 4)
                widenFour (window + m, evens (in.newLeft + 2 * i), evens (in.newRight + 2 * i));
        }

        for (; i < in.count; ++i, ++m)
            window[m] = DoublePair::of (in.newLeft[i * in.stride], in.newRight[i * in.stride]);
    }
   #endif

    // The window of a path and its FIR sums, built once for each instruction set.
    void windowSumsBaseline (DoublePair* window, const WindowInput& in, const double* repeatedTaps, int a, DoublePair* sums) noexcept
    {
        gatherWindow (window, in, a);
        firSums (window, repeatedTaps, a, in.count, sums);
    }

   #if TAMBERLIN_AVX2_PATH
    TAMBERLIN_TARGET_AVX2_FMA_FLATTEN
    void windowSumsAvx2 (DoublePair* window, const WindowInput& in, const double* repeatedTaps, int a, DoublePair* sums) noexcept
    {
        gatherWindowInFours (window, in, a);
        firSumsInTwos (window, repeatedTaps, a, in.count, sums);
    }
   #endif

    void windowSumsWith (InstructionSet set, DoublePair* window, const WindowInput& in, const double* repeatedTaps, int a, DoublePair* sums) noexcept
    {
       #if TAMBERLIN_AVX2_PATH
        if (set == InstructionSet::avx2Fma)
            return windowSumsAvx2 (window, in, repeatedTaps, a, sums);
       #endif

        windowSumsBaseline (window, in, repeatedTaps, a, sums);
    }
}

bool HalfBandStage::windowSums (const HalfBandStage& left, const HalfBandStage& right, bool upPath, const float* const* input, int n,
                                DoublePair* window, DoublePair* sums, InstructionSet set) noexcept
{
    const int a = left.halfLength;

    if (right.halfLength != a || 2 * a - 1 + n > maxWindow)
        return false;

    const WindowInput in = upPath ? WindowInput { { left.upHistory.data(), left.upPos }, { right.upHistory.data(), right.upPos }, input[0], input[1], 1, n }
                                  : WindowInput { { left.downHistory.data(), left.downPos }, { right.downHistory.data(), right.downPos }, input[0], input[1], 2, n };
    windowSumsWith (set, window, in, left.repeatedCoefficients.data(), a, sums);
    return true;
}

void HalfBandStage::upsampleStereo (HalfBandStage& left, HalfBandStage& right, const float* const* input,
                                    float* const* output, int numInputs, InstructionSet set) noexcept
{
    DoublePair window[maxWindow], sums[maxWindow];

    if (! windowSums (left, right, true, input, numInputs, window, sums, set))
    {
        left.upsample (input[0], output[0], numInputs);
        right.upsample (input[1], output[1], numInputs);
        return;
    }

    // The odd outputs are the inputs of a - 1 samples ago, which the window holds at a + i.
    const int a = left.halfLength;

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
    DoublePair window[maxWindow], sums[maxWindow];

    if (! windowSums (left, right, false, input, numOutputs, window, sums, set))
    {
        left.downsample (input[0], output[0], numOutputs);
        right.downsample (input[1], output[1], numOutputs);
        return;
    }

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
