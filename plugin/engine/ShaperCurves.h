#pragma once

#include "DriveMode.h"

#include <algorithm>
#include <cmath>

/** The three drive curves and their slopes in double precision. All pass
    through 0 with slope 1; Tape and Sat are odd, Tube is not. */
namespace ShaperCurves
{
    /** Inputs beyond this are held at the curve's value there. */
    constexpr double inputLimit = 48.0;

    /** The Tube bias tanh(0.35), taken from the single-precision 0.35. */
    inline double tubeBias() noexcept  { return std::tanh (static_cast<double> (0.35f)); }

    inline double tape (double x) noexcept       { return std::tanh (x); }
    inline double tapeSlope (double x) noexcept  { const auto t = std::tanh (x); return 1.0 - t * t; }

    inline double tube (double x) noexcept
    {
        const auto t = std::tanh (x);
        return t / (tubeBias() * t + 1.0);
    }

    inline double tubeSlope (double x) noexcept
    {
        const auto t = std::tanh (x);
        const auto d = tubeBias() * t + 1.0;
        return (1.0 - t * t) / (d * d);
    }

    inline double sat (double x) noexcept
    {
        const auto q = (x + x) * (x + x);
        return x / std::sqrt (std::sqrt (q * q + 1.0));
    }

    inline double satSlope (double x) noexcept
    {
        const auto q = (x + x) * (x + x);
        return std::pow (q * q + 1.0, -1.25);
    }
}

/** The exact curve of a drive mode at x held to [-48, 48]. */
inline double evaluateShaper (double x, int mode) noexcept
{
    x = std::clamp (x, -ShaperCurves::inputLimit, ShaperCurves::inputLimit);

    switch (DriveMode::normalise (mode))
    {
        case DriveMode::tube: return ShaperCurves::tube (x);
        case DriveMode::sat:  return ShaperCurves::sat (x);
        default:              return ShaperCurves::tape (x);
    }
}
