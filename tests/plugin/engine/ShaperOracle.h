#pragma once

// The drive stage one sample and one channel at a time, in its plainest form:
// the interval's five points, the moments of each curve along them from the
// moment integrator, the mode mix and the B-spline projection. The oracle
// that the engine's stereo fast paths are held to.

#include "AntialiasedShaper.h"
#include "DriveMode.h"
#include "MomentIntegrator.h"
#include "common/ExactlyEqual.h"

#include <array>
#include <cstddef>

namespace shaper_oracle
{
    /** The moments along the path through p0 .. p4 over the unit interval,
        each of the four pieces taking a quarter of it, with one cache. */
    inline ShaperMoments intervalMoments (const std::array<double, 5>& points, int mode) noexcept
    {
        MomentCache cache;
        ShaperMoments result;

        for (int i = 0; i < 4; ++i)
        {
            const auto m = MomentIntegrator::segmentMoments (points[static_cast<std::size_t> (i)], points[static_cast<std::size_t> (i + 1)], mode, cache);
            MomentIntegrator::addQuarter (result, m, i);
        }

        return result;
    }

    struct OneSampleShaper
    {
        std::array<double, 5> history {};   // h0 .. h4, unscaled inputs, oldest first
        std::array<double, 3> spline {};    // b0 .. b2, B-spline products still open

        void reset() noexcept
        {
            history = {};
            spline = {};
        }

        /** The five points of the interval under work (h2 to h3), times g. */
        std::array<double, 5> interpolatePoints (double x, double g) const noexcept
        {
            const double nodes[6] = { history[0], history[1], history[2], history[3], history[4], x };
            std::array<double, 5> points {};
            points[0] = g * history[2];
            points[4] = g * history[3];

            for (int row = 0; row < 3; ++row)
            {
                double sum = 0.0;

                for (int i = 0; i < 6; ++i)
                    sum += AntialiasedShaper::interpolationWeights[row][i] * nodes[i];

                points[static_cast<std::size_t> (row + 1)] = g * sum;
            }

            return points;
        }

        /** One sample in steady state (w = 1) or during a fade from a single
            mode: the B-spline output; the state moves on. */
        double process (double x, double g, int targetMode, int sourceMode, double w,
                        double makeupTarget, double makeupSource) noexcept
        {
            const auto points = interpolatePoints (x, g);
            const auto t = intervalMoments (points, targetMode);

            if (w < 1.0)
            {
                const auto s = intervalMoments (points, sourceMode);
                const auto mt = makeupTarget, ms = makeupSource;
                return advance (x, ((mt * t.m0 - ms * s.m0) * w + ms * s.m0) / g, ((mt * t.m1 - ms * s.m1) * w + ms * s.m1) / g,
                                ((mt * t.m2 - ms * s.m2) * w + ms * s.m2) / g, ((mt * t.m3 - ms * s.m3) * w + ms * s.m3) / g);
            }

            const auto k = makeupTarget / g;
            return advance (x, k * t.m0, k * t.m1, k * t.m2, k * t.m3);
        }

        /** One sample during a fade that started from a blend of modes;
            weights and makeup are indexed by mode (Tape, Tube, Sat). */
        double processBlend (double x, double g, int targetMode, const std::array<double, 3>& weights,
                             double w, const std::array<double, 3>& makeup) noexcept
        {
            const int target = DriveMode::normalise (targetMode);
            const auto points = interpolatePoints (x, g);
            const auto t = intervalMoments (points, target);
            ShaperMoments blend;

            for (int i = 0; i < DriveMode::numModes; ++i)
            {
                const auto lambda = weights[static_cast<std::size_t> (i)];

                if (quill::exactlyEqual (lambda, 0.0))
                    continue;

                const auto m = i == target ? t : intervalMoments (points, i);
                const auto f = lambda * makeup[static_cast<std::size_t> (i)];
                blend += { f * m.m0, f * m.m1, f * m.m2, f * m.m3 };
            }

            const auto mt = makeup[static_cast<std::size_t> (target)];
            return advance (x, ((mt * t.m0 - blend.m0) * w + blend.m0) / g, ((mt * t.m1 - blend.m1) * w + blend.m1) / g,
                            ((mt * t.m2 - blend.m2) * w + blend.m2) / g, ((mt * t.m3 - blend.m3) * w + blend.m3) / g);
        }

        /** Picks process() or processBlend() from the engine's fade state:
            sourceMode -1 means the fade started from the blend in weights;
            w is the smoothstep of the fade position (1 when no fade runs). */
        double processSample (double x, double g, int targetMode, int sourceMode,
                              const std::array<double, 3>& weights, double w, const std::array<double, 3>& makeup) noexcept
        {
            const int target = DriveMode::normalise (targetMode);

            if (w < 1.0 && sourceMode == -1)
                return processBlend (x, g, target, weights, w, makeup);

            const int source = sourceMode == -1 ? target : DriveMode::normalise (sourceMode);
            return process (x, g, target, source, w, makeup[static_cast<std::size_t> (target)], makeup[static_cast<std::size_t> (source)]);
        }

    private:
        // Moves the history on and projects this interval's shaped signal onto
        // the four cubic B-spline pieces; returns the product now complete.
        double advance (double x, double y0, double y1, double y2, double y3) noexcept
        {
            for (std::size_t i = 0; i < 4; ++i)
                history[i] = history[i + 1];

            history[4] = x;
            const auto out = (y0 - 3.0 * y1 + 3.0 * y2 - y3) / 6.0 + spline[0];
            spline[0] = (4.0 * y0 - 6.0 * y2 + 3.0 * y3) / 6.0 + spline[1];
            spline[1] = (y0 + 3.0 * y1 + 3.0 * y2 - 3.0 * y3) / 6.0 + spline[2];
            spline[2] = y3 / 6.0;
            return out;
        }
    };

    /** The oracle with the engine's reconstruction filter and output register:
        one channel of the drive stage as the engine runs it. */
    struct Channel
    {
        OneSampleShaper shaper;
        std::array<double, 6> reconstruction {};
        double held = 0.0;

        double step (double x, double g, int targetMode, int sourceMode, const std::array<double, 3>& weights,
                     double w, const std::array<double, 3>& makeup) noexcept
        {
            return AntialiasedShaper::reconstruct (shaper.processSample (x, g, targetMode, sourceMode, weights, w, makeup), reconstruction, held);
        }

        double steady (double x, double g, int mode, double makeup) noexcept
        {
            return AntialiasedShaper::reconstruct (shaper.process (x, g, mode, mode, 1.0, makeup, makeup), reconstruction, held);
        }

        void reset() noexcept
        {
            shaper.reset();
            reconstruction = {};
            held = 0.0;
        }
    };
}
