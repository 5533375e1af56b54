#include "AntialiasedShaper.h"

#include "AntialiasedShaperSteps.h"

#include <algorithm>
#include <cstddef>
#include <iterator>

using namespace shaper_detail;

namespace
{
    // Both channels' products when each path stays inside one segment and has
    // no piece too short for its cubic: the usual case. False (nothing
    // written) otherwise.
    bool bothInOneSegment (const DoublePair (&p)[5], const DriveTerms& drive, DoublePair (&contribution)[4]) noexcept
    {
        auto lo = p[0], hi = p[0];

        for (int i = 1; i < 5; ++i)
        {
            lo = min (lo, p[i]);
            hi = max (hi, p[i]);
        }

        const auto inRange = [] (double a, double b) { return a >= -inputLimit && b < inputLimit; };

        if (! inRange (lo.first(), hi.first()) || ! inRange (lo.second(), hi.second()))
            return false;

        const int jl = segmentInRange (lo.first()), jr = segmentInRange (lo.second());

        if (jl != segmentInRange (hi.first()) || jr != segmentInRange (hi.second()))
            return false;

        DoublePair u[4], w[4];
        const auto limit = DoublePair::all (inputLimit), scale = DoublePair::all (gridScale);
        const auto segment = DoublePair::of (jl, jr);

        for (int i = 0; i < 4; ++i)
        {
            const auto length = p[i + 1] - p[i];

            if (length.anyMagnitudeAtMost (nearlyEqual))
                return false;

            u[i] = (p[i] + limit) * scale - segment;
            w[i] = length * scale;
        }

        // Each curve's cubics go straight into the four products, which then
        // take the curve's factor.
        for (auto& c : contribution)
            c = DoublePair::all (0.0);

        for (int t = 0; t < drive.count; ++t)
        {
            const auto& cl = drive.terms[t].table->segments[static_cast<std::size_t> (jl)];
            const auto& cr = drive.terms[t].table->segments[static_cast<std::size_t> (jr)];
            const auto c0 = DoublePair::of (cl.c0, cr.c0), c1 = DoublePair::of (cl.c1, cr.c1);
            const auto c2 = DoublePair::of (cl.c2, cr.c2), c3 = DoublePair::of (cl.c3, cr.c3);
            DoublePair sum[4] = { DoublePair::all (0.0), DoublePair::all (0.0), DoublePair::all (0.0), DoublePair::all (0.0) };

            for (int i = 0; i < 4; ++i)
            {
                DoublePair along[4];
                ShaperTable::cubicAlongPath (c0, c1, c2, c3, u[i], w[i], along);

                for (int n = 0; n < 4; ++n)
                    for (int row = 0; row < 4; ++row)
                        sum[row] += DoublePair::load (weights.stereo[i][n][row]) * along[n];
            }

            const auto k = DoublePair::all (drive.terms[t].scale);

            for (int row = 0; row < 4; ++row)
                contribution[row] += k * sum[row];
        }

        return true;
    }

    inline float lerp (float start, float end, float p) noexcept
    {
        return start + (end - start) * p;
    }

    Points lane (const DoublePair (&p)[5], int channel) noexcept
    {
        const auto of = [channel] (DoublePair v) { return channel == 0 ? v.first() : v.second(); };
        return { of (p[0]), of (p[1]), of (p[2]), of (p[3]), of (p[4]) };
    }

    // The curves that sound at a sample with drive gain g, makeup gains at p
    // and fade weight w.
    void collectTerms (DriveTerms& drive, const ShaperTable* const* tables, const AntialiasedShaper::Controls& c,
                       int target, float p, double g, float w) noexcept
    {
        double makeup[DriveMode::numModes];

        for (int m = 0; m < DriveMode::numModes; ++m)
            makeup[m] = lerp (c.makeupStart[static_cast<std::size_t> (m)], c.makeupEnd[static_cast<std::size_t> (m)], p);

        const auto wd = static_cast<double> (w);

        if (w >= 1.0f)
        {
            drive.add (tables, target, makeup[target] / g);
        }
        else if (c.sourceMode >= 0)
        {
            const auto source = DriveMode::normalise (c.sourceMode);
            drive.add (tables, target, makeup[target] * wd / g);
            drive.add (tables, source, makeup[source] * (1.0 - wd) / g);
        }
        else
        {
            // A fade from the blend that sounded when the mode last changed.
            drive.add (tables, target, makeup[target] * wd / g);

            for (int m = 0; m < DriveMode::numModes; ++m)
                if (c.modeWeights[static_cast<std::size_t> (m)] != 0.0)
                    drive.add (tables, m, c.modeWeights[static_cast<std::size_t> (m)] * makeup[m] * (1.0 - wd) / g);
        }
    }
}

//==============================================================================
void AntialiasedShaper::process (float* const* up, int count, const float* position, const Controls& controls, float& fade) noexcept
{
    const ShaperTable* tables[DriveMode::numModes] = { &ShaperTable::forMode (DriveMode::tape),
                                                       &ShaperTable::forMode (DriveMode::tube),
                                                       &ShaperTable::forMode (DriveMode::sat) };
    const auto target = DriveMode::normalise (controls.targetMode);
    const auto targetIndex = static_cast<std::size_t> (target);
    const bool steadyGains = controls.driveGainStart == controls.driveGainEnd
                             && controls.makeupStart[targetIndex] == controls.makeupEnd[targetIndex];
    DriveTerms steady;

    if (steadyGains)
        steady.add (tables, target, static_cast<double> (controls.makeupStart[targetIndex]) / static_cast<double> (controls.driveGainStart));

    auto s = state;

    for (int i = 0; i < count; ++i)
    {
        const auto p = position[i];
        const auto g = static_cast<double> (lerp (controls.driveGainStart, controls.driveGainEnd, p));
        const auto w = smoothstep (fade);
        DriveTerms moving;
        const DriveTerms* drive = &steady;

        if (w < 1.0f || ! steadyGains)
        {
            collectTerms (moving, tables, controls, target, p, g, w);
            drive = &moving;
        }

        // The five points of the interval under work (h2 to h3), times g.
        const auto x = DoublePair::of (up[0][i], up[1][i]);
        const auto gain = DoublePair::all (g);
        const DoublePair nodes[6] = { s.history[0], s.history[1], s.history[2], s.history[3], s.history[4], x };
        DoublePair points[5];
        points[0] = gain * s.history[2];
        points[4] = gain * s.history[3];

        for (int row = 0; row < 3; ++row)
        {
            auto sum = DoublePair::all (0.0);

            for (int n = 0; n < 6; ++n)
                sum += DoublePair::load (weights.interpolation[row][n]) * nodes[n];

            points[row + 1] = gain * sum;
        }

        DoublePair contribution[4];

        if (! bothInOneSegment (points, *drive, contribution))
        {
            Contribution left, right;
            channelContribution (lane (points, 0), *drive, left);
            channelContribution (lane (points, 1), *drive, right);

            for (int row = 0; row < 4; ++row)
                contribution[row] = DoublePair::of (left[row], right[row]);
        }

        s.history[0] = s.history[1];
        s.history[1] = s.history[2];
        s.history[2] = s.history[3];
        s.history[3] = s.history[4];
        s.history[4] = x;

        const auto y = contribution[0] + s.spline[0];
        s.spline[0] = contribution[1] + s.spline[1];
        s.spline[1] = contribution[2] + s.spline[2];
        s.spline[2] = contribution[3];

        const auto out = reconstruct (y, s.reconstruction, s.held);
        up[0][i] = static_cast<float> (out.first());
        up[1][i] = static_cast<float> (out.second());

        if (fade < 1.0f)
            fade = std::min (fade + controls.modeFadeStep, 1.0f);
    }

    state = s;
}

//==============================================================================
void AntialiasedShaper::reset() noexcept
{
    const auto zero = DoublePair::all (0.0);
    std::fill (std::begin (state.history), std::end (state.history), zero);
    std::fill (std::begin (state.spline), std::end (state.spline), zero);
    std::fill (std::begin (state.reconstruction), std::end (state.reconstruction), zero);
    state.held = zero;
}
