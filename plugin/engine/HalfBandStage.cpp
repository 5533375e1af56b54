#include "HalfBandStage.h"

#include <algorithm>
#include <cmath>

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

    // The symmetric odd-tap FIR over the newest 2a samples, both taps of a pair added first.
    inline double firSum (const float* ring, int pos, const float* coefficients, int a) noexcept
    {
        const float* newest = ring + pos;
        const float* oldest = ring + pos + 2 * a - 1;
        double sum = 0.0;

        for (int k = 0; k < a; ++k)
            sum += (static_cast<double> (newest[k]) + static_cast<double> (oldest[-k])) * static_cast<double> (coefficients[k]);

        return sum;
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

void HalfBandStage::upsample (const float* input, float* output, int numInputs) noexcept
{
    const int a = halfLength;
    const float* coeffs = coefficients.data();
    float* history = upHistory.data();
    float* delay = upDelay.data();

    for (int i = 0; i < numInputs; ++i)
    {
        const auto x = input[i];

        push (history, upPos, a, x);
        const auto even = static_cast<float> (firSum (history, upPos, coeffs, a));

        // The centre tap is a plain delay of a - 1 input samples.
        delay[upDelayPos] = x;
        upDelayPos = upDelayPos + 1 < a ? upDelayPos + 1 : 0;

        output[2 * i] = even * 2.0f;   // the factor 2 of zero stuffing
        output[2 * i + 1] = delay[upDelayPos];
    }
}

void HalfBandStage::downsample (const float* input, float* output, int numOutputs) noexcept
{
    const int a = halfLength;
    const float* coeffs = coefficients.data();
    float* history = downHistory.data();
    float* delay = downDelay.data();

    for (int i = 0; i < numOutputs; ++i)
    {
        const auto even = input[2 * i];
        const auto odd = input[2 * i + 1];

        push (history, downPos, a, even);
        const auto sum = static_cast<float> (firSum (history, downPos, coeffs, a));

        // The centre tap: the odd input of a samples ago.
        delay[downDelayPos] = odd;
        downDelayPos = downDelayPos + 1 <= a ? downDelayPos + 1 : 0;

        output[i] = delay[downDelayPos] * 0.5f + sum;
    }
}
