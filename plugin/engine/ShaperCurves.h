#pragma once

#include "DriveMode.h"

#include <algorithm>
#include <cmath>

/** The three drive curves and their slopes, in the precision of their
    argument: double for the shaper's tables, float for the makeup gain. All
    pass through 0 with slope 1; Tape and Sat are odd, Tube is not. */
namespace ShaperCurves
{
    /** Inputs beyond this are held at the curve's value there. */
    constexpr double inputLimit = 48.0;

    /** The Tube bias tanh(0.35), taken from the single-precision 0.35. */
    template <typename T>
    T tubeBias() noexcept  { return std::tanh (static_cast<T> (0.35f)); }

    template <typename T>
    T tape (T x) noexcept       { return std::tanh (x); }

    template <typename T>
    T tapeSlope (T x) noexcept  { const auto t = std::tanh (x); return T (1) - t * t; }

    template <typename T>
    T tube (T x) noexcept
    {
        const auto t = std::tanh (x);
        return t / (tubeBias<T>() * t + T (1));
    }

    template <typename T>
    T tubeSlope (T x) noexcept
    {
        const auto t = std::tanh (x);
        const auto d = tubeBias<T>() * t + T (1);
        return (T (1) - t * t) / (d * d);
    }

    template <typename T>
    T sat (T x) noexcept
    {
        const auto q = (x + x) * (x + x);
        return x / std::sqrt (std::sqrt (q * q + T (1)));
    }

    template <typename T>
    T satSlope (T x) noexcept
    {
        const auto q = (x + x) * (x + x);
        return std::pow (q * q + T (1), T (-1.25));
    }

    /** The curve of a drive mode (Tube 1, Sat 2, anything else Tape) at x, unheld. */
    template <typename T>
    T curve (T x, int mode) noexcept
    {
        switch (DriveMode::normalise (mode))
        {
            case DriveMode::tube: return tube (x);
            case DriveMode::sat:  return sat (x);
            default:              return tape (x);
        }
    }
}

/** The exact curve of a drive mode at x held to [-48, 48]. */
inline double evaluateShaper (double x, int mode) noexcept
{
    return ShaperCurves::curve (std::clamp (x, -ShaperCurves::inputLimit, ShaperCurves::inputLimit), mode);
}
