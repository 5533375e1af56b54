#include "AntialiasedShaper.h"

#include "DriveMode.h"
#include "MomentIntegrator.h"

#include <cstddef>

void AntialiasedShaper::reset() noexcept
{
    history = {};
    spline = {};
}

namespace
{
    // Moves the history on and projects this interval's shaped signal onto the
    // four cubic B-spline pieces; returns the product that is now complete.
    double advance (std::array<double, 5>& history, std::array<double, 3>& spline, double x,
                    double y0, double y1, double y2, double y3) noexcept
    {
        history[0] = history[1];
        history[1] = history[2];
        history[2] = history[3];
        history[3] = history[4];
        history[4] = x;

        const auto out = (y0 - 3.0 * y1 + 3.0 * y2 - y3) / 6.0 + spline[0];
        spline[0] = (4.0 * y0 - 6.0 * y2 + 3.0 * y3) / 6.0 + spline[1];
        spline[1] = (y0 + 3.0 * y1 + 3.0 * y2 - 3.0 * y3) / 6.0 + spline[2];
        spline[2] = y3 / 6.0;
        return out;
    }
}

double AntialiasedShaper::process (double x, double g, int targetMode, int sourceMode, double w,
                                   double makeupTarget, double makeupSource) noexcept
{
    const auto points = interpolatePoints (x, g);
    const auto t = MomentIntegrator::intervalMoments (points, targetMode);

    if (w < 1.0)
    {
        const auto s = MomentIntegrator::intervalMoments (points, sourceMode);
        const auto mt = makeupTarget, ms = makeupSource;
        return advance (history, spline, x,
                        ((mt * t.m0 - ms * s.m0) * w + ms * s.m0) / g,
                        ((mt * t.m1 - ms * s.m1) * w + ms * s.m1) / g,
                        ((mt * t.m2 - ms * s.m2) * w + ms * s.m2) / g,
                        ((mt * t.m3 - ms * s.m3) * w + ms * s.m3) / g);
    }

    const auto k = makeupTarget / g;
    return advance (history, spline, x, k * t.m0, k * t.m1, k * t.m2, k * t.m3);
}

double AntialiasedShaper::processBlend (double x, double g, int targetMode, const std::array<double, 3>& weights,
                                        double w, const std::array<double, 3>& makeup) noexcept
{
    const int target = DriveMode::normalise (targetMode);
    const auto points = interpolatePoints (x, g);
    const auto t = MomentIntegrator::intervalMoments (points, target);

    ShaperMoments blend;

    for (int i = 0; i < DriveMode::numModes; ++i)
    {
        const auto lambda = weights[static_cast<std::size_t> (i)];

        if (lambda == 0.0)
            continue;

        const auto m = i == target ? t : MomentIntegrator::intervalMoments (points, i);
        const auto f = lambda * makeup[static_cast<std::size_t> (i)];
        blend.m0 += f * m.m0;
        blend.m1 += f * m.m1;
        blend.m2 += f * m.m2;
        blend.m3 += f * m.m3;
    }

    const auto mt = makeup[static_cast<std::size_t> (target)];
    return advance (history, spline, x,
                    ((mt * t.m0 - blend.m0) * w + blend.m0) / g,
                    ((mt * t.m1 - blend.m1) * w + blend.m1) / g,
                    ((mt * t.m2 - blend.m2) * w + blend.m2) / g,
                    ((mt * t.m3 - blend.m3) * w + blend.m3) / g);
}

double AntialiasedShaper::processSample (double x, double g, int targetMode, int sourceMode,
                                         const std::array<double, 3>& weights, double w,
                                         const std::array<double, 3>& makeup) noexcept
{
    const int target = DriveMode::normalise (targetMode);

    if (w < 1.0 && sourceMode == -1)
        return processBlend (x, g, target, weights, w, makeup);

    const int source = sourceMode == -1 ? target : DriveMode::normalise (sourceMode);
    return process (x, g, target, source, w, makeup[static_cast<std::size_t> (target)], makeup[static_cast<std::size_t> (source)]);
}
