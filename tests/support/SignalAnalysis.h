#pragma once

// Measurements on test signals: spectra, sine fits, levels. Header-only,
// double precision throughout, no dependencies beyond the standard library.

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <vector>

namespace signal_analysis
{
    constexpr double pi = 3.14159265358979323846;

    inline double toDecibels (double amplitudeRatio)  { return 20.0 * std::log10 (amplitudeRatio); }
    inline double powerToDecibels (double powerRatio) { return 10.0 * std::log10 (powerRatio); }

    /** In-place radix-2 FFT; the size must be a power of two. */
    inline void fft (std::vector<std::complex<double>>& x)
    {
        const auto n = x.size();

        for (std::size_t i = 1, j = 0; i < n; ++i)
        {
            auto bit = n >> 1;

            for (; (j & bit) != 0; bit >>= 1)
                j ^= bit;

            j ^= bit;

            if (i < j)
                std::swap (x[i], x[j]);
        }

        for (std::size_t len = 2; len <= n; len <<= 1)
        {
            const auto angle = -2.0 * pi / static_cast<double> (len);

            for (std::size_t start = 0; start < n; start += len)
            {
                for (std::size_t k = 0; k < len / 2; ++k)
                {
                    const std::complex<double> w (std::cos (angle * static_cast<double> (k)), std::sin (angle * static_cast<double> (k)));
                    const auto a = x[start + k];
                    const auto b = x[start + k + len / 2] * w;
                    x[start + k] = a + b;
                    x[start + k + len / 2] = a - b;
                }
            }
        }
    }

    inline std::size_t nextPowerOfTwo (std::size_t n)
    {
        std::size_t p = 1;

        while (p < n)
            p <<= 1;

        return p;
    }

    /** The one-sided power spectrum |X_k|^2 / N^2 (k = 0 .. N/2) of a block whose
        length is a power of two, rectangular window: for coherently sampled
        periodic signals every component falls on one bin with no leakage. */
    template <typename Sample>
    std::vector<double> powerSpectrum (const std::vector<Sample>& block)
    {
        std::vector<std::complex<double>> x (block.begin(), block.end());
        fft (x);
        const auto n = static_cast<double> (x.size());
        std::vector<double> power (x.size() / 2 + 1);

        for (std::size_t k = 0; k < power.size(); ++k)
            power[k] = std::norm (x[k]) / (n * n) * ((k == 0 || k == x.size() / 2) ? 1.0 : 2.0);

        return power;
    }

    /** The magnitude response of an FIR given by its impulse response, at
        numPoints frequencies evenly spaced from 0 to half the sample rate
        (point i at i / (2 (numPoints - 1)) of the rate). */
    template <typename Sample>
    std::vector<double> magnitudeResponse (const std::vector<Sample>& impulseResponse, std::size_t numPoints)
    {
        const auto n = nextPowerOfTwo (std::max (2 * (numPoints - 1), impulseResponse.size()));
        std::vector<std::complex<double>> x (n);
        std::copy (impulseResponse.begin(), impulseResponse.end(), x.begin());
        fft (x);

        std::vector<double> magnitude (numPoints);
        const auto step = n / (2 * (numPoints - 1));

        for (std::size_t i = 0; i < numPoints; ++i)
            magnitude[i] = std::abs (x[i * step]);

        return magnitude;
    }

    struct SineFit
    {
        double amplitude = 0.0, phase = 0.0, offset = 0.0;
    };

    /** Least-squares fit of offset + amplitude * sin (2 pi f n + phase) at a known
        normalised frequency f (cycles per sample). */
    template <typename Sample>
    SineFit fitSine (const std::vector<Sample>& x, double normalisedFrequency)
    {
        // Normal equations of [sin, cos, 1].
        double ss = 0, sc = 0, s1 = 0, cc = 0, c1 = 0, n1 = 0, ys = 0, yc = 0, y1 = 0;

        for (std::size_t i = 0; i < x.size(); ++i)
        {
            const auto w = 2.0 * pi * normalisedFrequency * static_cast<double> (i);
            const auto s = std::sin (w), c = std::cos (w), y = static_cast<double> (x[i]);
            ss += s * s; sc += s * c; s1 += s; cc += c * c; c1 += c; n1 += 1.0;
            ys += y * s; yc += y * c; y1 += y;
        }

        const double m[3][3] = { { ss, sc, s1 }, { sc, cc, c1 }, { s1, c1, n1 } };
        const double r[3] = { ys, yc, y1 };

        const auto det3 = [] (const double a[3][3])
        {
            return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1])
                 - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0])
                 + a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
        };

        const auto det = det3 (m);
        double solution[3] {};

        for (int col = 0; col < 3; ++col)
        {
            double replaced[3][3];

            for (int row = 0; row < 3; ++row)
                for (int c = 0; c < 3; ++c)
                    replaced[row][c] = c == col ? r[row] : m[row][c];

            solution[col] = det3 (replaced) / det;
        }

        SineFit fit;
        fit.amplitude = std::hypot (solution[0], solution[1]);
        fit.phase = std::atan2 (solution[1], solution[0]);
        fit.offset = solution[2];
        return fit;
    }

    template <typename Sample>
    double rms (const std::vector<Sample>& x, bool removeMean = false)
    {
        double mean = 0.0;

        if (removeMean)
        {
            for (auto v : x)
                mean += static_cast<double> (v);

            mean /= static_cast<double> (x.size());
        }

        double sum = 0.0;

        for (auto v : x)
            sum += (static_cast<double> (v) - mean) * (static_cast<double> (v) - mean);

        return std::sqrt (sum / static_cast<double> (x.size()));
    }
}
