#pragma once

// An independent model of the tabulated drive curves for the shaper tests:
// the curves from their own formulas, the cubic Hermite interpolant built
// from them, and Gauss-Legendre quadrature that is exact on every piece.

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace shaper_reference
{
    constexpr double limit = 48.0;
    constexpr double step = 1.0 / 128.0;

    inline double curve (double x, int mode)
    {
        x = std::clamp (x, -limit, limit);

        if (mode == 1)
        {
            const auto c = std::tanh (0.3499999940395355);
            return std::tanh (x) / (c * std::tanh (x) + 1.0);
        }

        if (mode == 2)
            return x * std::pow (1.0 + 16.0 * std::pow (x, 4.0), -0.25);

        return std::tanh (x);
    }

    inline double slope (double x, int mode)
    {
        x = std::clamp (x, -limit, limit);
        const auto t = std::tanh (x);

        if (mode == 1)
        {
            const auto c = std::tanh (0.3499999940395355);
            return (1.0 - t * t) / ((c * t + 1.0) * (c * t + 1.0));
        }

        if (mode == 2)
            return std::pow (1.0 + 16.0 * std::pow (x, 4.0), -1.25);

        return 1.0 - t * t;
    }

    /** The tabulated curve: cubic Hermite between grid points, constant beyond +-48. */
    inline double tabulated (double x, int mode)
    {
        if (x <= -limit)
            return curve (-limit, mode);

        if (x >= limit)
            return curve (limit, mode);

        const auto j = std::min (std::floor ((x + limit) / step), 12287.0);
        const auto x0 = j * step - limit, x1 = x0 + step;
        const auto u = (x - x0) / step;
        const auto f0 = curve (x0, mode), f1 = curve (x1, mode);
        const auto m0 = slope (x0, mode) * step, m1 = slope (x1, mode) * step;
        const auto u2 = u * u, u3 = u2 * u;
        return (2 * u3 - 3 * u2 + 1) * f0 + (u3 - 2 * u2 + u) * m0 + (-2 * u3 + 3 * u2) * f1 + (u3 - u2) * m1;
    }

    /** The integral over [lo, hi] of tabulated(t) * weight(t), split at every
        grid point so that four Gauss-Legendre nodes per piece are exact for a
        weight of degree up to 4. */
    template <typename Weight>
    double integrate (double lo, double hi, int mode, Weight weight)
    {
        static constexpr double nodes[4] = { -0.8611363115940526, -0.3399810435848563, 0.3399810435848563, 0.8611363115940526 };
        static constexpr double weights[4] = { 0.3478548451374538, 0.6521451548625461, 0.6521451548625461, 0.3478548451374538 };

        std::vector<double> breaks { lo };

        for (int j = 0; j <= 12288; ++j)
        {
            const auto x = j * step - limit;

            if (x > lo && x < hi)
                breaks.push_back (x);
        }

        breaks.push_back (hi);
        long double sum = 0.0L;   // thousands of like terms: plain double sums drift

        for (std::size_t i = 0; i + 1 < breaks.size(); ++i)
        {
            const auto mid = 0.5 * (breaks[i] + breaks[i + 1]), half = 0.5 * (breaks[i + 1] - breaks[i]);

            for (int n = 0; n < 4; ++n)
            {
                const auto t = mid + half * nodes[n];
                sum += static_cast<long double> (half * weights[n]) * tabulated (t, mode) * weight (t);
            }
        }

        return static_cast<double> (sum);
    }

    /** M_k = integral over [0, 1] of tabulated(a + s (b - a)) s^k ds, integrated
        in s (not in x, where short paths far from 0 would lose their digits).
        With exactCurve, the same for the curve itself instead of its table. */
    inline std::array<double, 4> moments (double a, double b, int mode, bool exactCurve = false)
    {
        static constexpr double nodes[4] = { -0.8611363115940526, -0.3399810435848563, 0.3399810435848563, 0.8611363115940526 };
        static constexpr double weights[4] = { 0.3478548451374538, 0.6521451548625461, 0.6521451548625461, 0.3478548451374538 };

        const auto l = b - a;
        std::vector<double> breaks { 0.0 };

        for (int j = 0; j <= 12288; ++j)
        {
            const auto s = (j * step - limit - a) / l;

            if (s > 0.0 && s < 1.0)
                breaks.push_back (s);
        }

        std::sort (breaks.begin(), breaks.end());
        breaks.push_back (1.0);
        long double sums[4] {};

        for (std::size_t i = 0; i + 1 < breaks.size(); ++i)
        {
            const auto mid = 0.5 * (breaks[i] + breaks[i + 1]), half = 0.5 * (breaks[i + 1] - breaks[i]);

            for (int n = 0; n < 4; ++n)
            {
                const auto s = mid + half * nodes[n];
                const auto f = static_cast<long double> (half * weights[n])
                               * (exactCurve ? curve (a + s * l, mode) : tabulated (a + s * l, mode));
                sums[0] += f;
                sums[1] += f * s;
                sums[2] += f * s * s;
                sums[3] += f * s * s * s;
            }
        }

        return { static_cast<double> (sums[0]), static_cast<double> (sums[1]), static_cast<double> (sums[2]), static_cast<double> (sums[3]) };
    }

    /** The integral from x0 to x1 (signed) of tabulated(t) (t - origin)^k. */
    inline std::array<double, 4> weightedIntegrals (double x0, double x1, double origin, int mode)
    {
        std::array<double, 4> r {};
        const auto sign = x1 >= x0 ? 1.0 : -1.0;

        for (int k = 0; k < 4; ++k)
            r[static_cast<std::size_t> (k)] = sign * integrate (std::min (x0, x1), std::max (x0, x1), mode,
                                                                [=] (double t) { return std::pow (t - origin, k); });

        return r;
    }
}
