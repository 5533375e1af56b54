#include "ColorEQEngine.h"

#include "DriveMode.h"
#include "MomentIntegrator.h"
#include "Simd.h"
#include "ShaperCurves.h"
#include "ShaperTable.h"

#include <algorithm>
#include <cmath>

namespace
{
    constexpr int numSections = FilterCoefficients::numSections;
    constexpr int maxOversampled = ColorEQEngine::controlPeriod * 8;

    inline float lerp (float start, float end, float p) noexcept
    {
        return start + (end - start) * p;
    }

    //==============================================================================
    // One trapezoidal state-variable section on one sample.
    struct SectionGains
    {
        float a1, a2, a3, m0, m1, m2;
    };

    inline float runSection (SvfState& s, float x, const SectionGains& c) noexcept
    {
        const auto u = x - s.s2;
        const auto bp = c.a1 * s.s1 + c.a2 * u;
        const auto lp = s.s2 + c.a2 * s.s1 + c.a3 * u;
        s.s1 = 2.0f * bp - s.s1;
        s.s2 = 2.0f * lp - s.s2;
        return c.m0 * x + c.m1 * bp + c.m2 * lp;
    }

    //==============================================================================
    // The drive stage, per oversampled sample and channel.
    //
    // Along the interval under work the shaper's input is a path of four
    // straight pieces. While all of it lies inside one segment of the tables,
    // the curve along each piece is a cubic in the piece's own coordinate, and
    // the B-spline products that the step adds (after the moments, their
    // scaling and the projection) are fixed linear combinations of the 16
    // coefficients of those cubics: one small matrix, worked out once here.
    // Anything else goes through the moment integrator piece by piece.

    constexpr double binomial[4][4] = { { 1, 0, 0, 0 }, { 1, 1, 0, 0 }, { 1, 2, 1, 0 }, { 1, 3, 3, 1 } };

    // Rows: the output and the three open products; columns: Y0 .. Y3.
    constexpr double splineProjection[4][4] = {
        { 1.0 / 6.0, -3.0 / 6.0, 3.0 / 6.0, -1.0 / 6.0 },
        { 4.0 / 6.0, 0.0, -6.0 / 6.0, 3.0 / 6.0 },
        { 1.0 / 6.0, 3.0 / 6.0, 3.0 / 6.0, -3.0 / 6.0 },
        { 0.0, 0.0, 0.0, 1.0 / 6.0 }
    };

    struct PieceWeights
    {
        // [piece][cubic coefficient][spline row]
        double w[4][4][4] {};
    };

    constexpr PieceWeights makePieceWeights()
    {
        PieceWeights result;

        for (int piece = 0; piece < 4; ++piece)
        {
            const double o = piece / 4.0;

            for (int n = 0; n < 4; ++n)
            {
                // Moment k of the interval from coefficient n of this piece's cubic.
                double moment[4] {};

                for (int k = 0; k < 4; ++k)
                {
                    double sum = 0.0, oPower = 1.0;

                    for (int j = k; j >= 0; --j)
                    {
                        double quarterPower = 1.0;

                        for (int q = 0; q < j; ++q)
                            quarterPower *= 0.25;

                        sum += binomial[k][j] * oPower * quarterPower / (n + j + 1);
                        oPower *= o;
                    }

                    moment[k] = 0.25 * sum;
                }

                for (int row = 0; row < 4; ++row)
                    for (int k = 0; k < 4; ++k)
                        result.w[piece][n][row] += splineProjection[row][k] * moment[k];
            }
        }

        return result;
    }

    constexpr PieceWeights pieceWeights = makePieceWeights();

    // The same, laid out for two pieces side by side: [row][coefficient][pair][piece in pair].
    struct PairedWeights
    {
        double w[4][4][2][2] {};
    };

    constexpr PairedWeights makePairedWeights()
    {
        PairedWeights result;

        for (int row = 0; row < 4; ++row)
            for (int n = 0; n < 4; ++n)
                for (int piece = 0; piece < 4; ++piece)
                    result.w[row][n][piece / 2][piece % 2] = pieceWeights.w[piece][n][row];

        return result;
    }

    constexpr PairedWeights pairedWeights = makePairedWeights();

    // Each weight twice, for both channels side by side: [piece][coefficient][row][channel].
    struct DuplicatedWeights
    {
        double w[4][4][4][2] {};
        double interpolation[3][6][2] {};
    };

    constexpr DuplicatedWeights makeDuplicatedWeights()
    {
        DuplicatedWeights result;

        for (int piece = 0; piece < 4; ++piece)
            for (int n = 0; n < 4; ++n)
                for (int row = 0; row < 4; ++row)
                    result.w[piece][n][row][0] = result.w[piece][n][row][1] = pieceWeights.w[piece][n][row];

        for (int row = 0; row < 3; ++row)
            for (int i = 0; i < 6; ++i)
                result.interpolation[row][i][0] = result.interpolation[row][i][1] = AntialiasedShaper::interpolationWeights[row][i];

        return result;
    }

    constexpr DuplicatedWeights duplicatedWeights = makeDuplicatedWeights();

    constexpr double inputLimit = ShaperTable::inputLimit;
    constexpr double gridScale = ShaperTable::gridScale;
    constexpr double nearlyEqual = 1.0e-6;

    // One curve's share of the step: its table and the factor its moments take
    // (makeup, fade weight and 1 / drive gain).
    struct ModeTerm
    {
        const ShaperTable* table;
        int mode;
        double scale;
    };

    inline void moveHistoryOn (AntialiasedShaper& s, double x) noexcept
    {
        s.history[0] = s.history[1];
        s.history[1] = s.history[2];
        s.history[2] = s.history[3];
        s.history[3] = s.history[4];
        s.history[4] = x;
    }

    inline double closeProducts (AntialiasedShaper& s, const double (&contribution)[4]) noexcept
    {
        const auto out = contribution[0] + s.spline[0];
        s.spline[0] = contribution[1] + s.spline[1];
        s.spline[1] = contribution[2] + s.spline[2];
        s.spline[2] = contribution[3];
        return out;
    }

    // The step when the whole path stays in segment j and some piece is so
    // short that the straight line between exact curve values stands in for it.
    double stepInOneSegmentWithShortPieces (AntialiasedShaper& s, double x, const std::array<double, 5>& p, int j,
                                            const ModeTerm* terms, int numTerms) noexcept
    {
        double u[5], lengths[4];

        for (int i = 0; i < 5; ++i)
            u[i] = (p[static_cast<std::size_t> (i)] + inputLimit) * gridScale - j;

        for (int i = 0; i < 4; ++i)
            lengths[i] = p[static_cast<std::size_t> (i + 1)] - p[static_cast<std::size_t> (i)];

        // Coefficients of each piece's cubic, summed over the curves with their factors.
        double cubic[4][4] {};

        for (int t = 0; t < numTerms; ++t)
        {
            const auto& term = terms[t];
            const auto& c = term.table->segments[static_cast<std::size_t> (j)];
            double exact[5];
            bool haveExact[5] {};

            for (int i = 0; i < 4; ++i)
            {
                if (std::abs (lengths[i]) <= nearlyEqual)
                {
                    for (const int end : { i, i + 1 })
                    {
                        if (! haveExact[end])
                        {
                            exact[end] = evaluateShaper (p[static_cast<std::size_t> (end)], term.mode);
                            haveExact[end] = true;
                        }
                    }

                    cubic[i][0] += term.scale * exact[i];
                    cubic[i][1] += term.scale * (exact[i + 1] - exact[i]);
                    continue;
                }

                const auto u0 = u[i];
                const auto w = lengths[i] * gridScale;
                cubic[i][0] += term.scale * (((c.c3 * u0 + c.c2) * u0 + c.c1) * u0 + c.c0);
                cubic[i][1] += term.scale * (((3.0 * c.c3 * u0 + 2.0 * c.c2) * u0 + c.c1) * w);
                cubic[i][2] += term.scale * ((c.c2 + 3.0 * c.c3 * u0) * w * w);
                cubic[i][3] += term.scale * (c.c3 * w * w * w);
            }
        }

        double contribution[4] {};

        for (int i = 0; i < 4; ++i)
            for (int n = 0; n < 4; ++n)
                for (int row = 0; row < 4; ++row)
                    contribution[row] += pieceWeights.w[i][n][row] * cubic[i][n];

        moveHistoryOn (s, x);
        return closeProducts (s, contribution);
    }

    // The step when the whole path stays in segment j: the usual case, with
    // pieces 0 and 1 and pieces 2 and 3 worked side by side.
    double stepInOneSegment (AntialiasedShaper& s, double x, const std::array<double, 5>& p, int j,
                             const ModeTerm* terms, int numTerms) noexcept
    {
        const auto limit = DoublePair::all (inputLimit);
        const auto scale = DoublePair::all (gridScale);
        const auto segment = DoublePair::all (static_cast<double> (j));
        const DoublePair starts[2] = { DoublePair::load (&p[0]), DoublePair::load (&p[2]) };
        const DoublePair ends[2] = { DoublePair::load (&p[1]), DoublePair::load (&p[3]) };
        const DoublePair u[2] = { (starts[0] + limit) * scale - segment, (starts[1] + limit) * scale - segment };
        const DoublePair w[2] = { (ends[0] - starts[0]) * scale, (ends[1] - starts[1]) * scale };

        DoublePair cubic[2][4];

        for (auto& pair : cubic)
            for (auto& value : pair)
                value = DoublePair::all (0.0);

        for (int t = 0; t < numTerms; ++t)
        {
            const auto& c = terms[t].table->segments[static_cast<std::size_t> (j)];
            const auto c0 = DoublePair::all (c.c0), c1 = DoublePair::all (c.c1), c2 = DoublePair::all (c.c2), c3 = DoublePair::all (c.c3);
            const auto c3x3 = DoublePair::all (3.0 * c.c3), c2x2 = DoublePair::all (2.0 * c.c2);
            const auto k = DoublePair::all (terms[t].scale);

            for (int q = 0; q < 2; ++q)
            {
                const DoublePair terms4[4] = { ((c3 * u[q] + c2) * u[q] + c1) * u[q] + c0,
                                               ((c3x3 * u[q] + c2x2) * u[q] + c1) * w[q],
                                               (c2 + c3x3 * u[q]) * w[q] * w[q],
                                               c3 * w[q] * w[q] * w[q] };

                for (int n = 0; n < 4; ++n)
                    cubic[q][n] += k * terms4[n];
            }
        }

        double contribution[4];

        for (int row = 0; row < 4; ++row)
        {
            auto sum = DoublePair::all (0.0);

            for (int n = 0; n < 4; ++n)
                for (int q = 0; q < 2; ++q)
                    sum += DoublePair::load (pairedWeights.w[row][n][q]) * cubic[q][n];

            contribution[row] = sum.sum();
        }

        moveHistoryOn (s, x);
        return closeProducts (s, contribution);
    }

    // The step for any path, through the moment integrator.
    double stepAnyPath (AntialiasedShaper& s, double x, const std::array<double, 5>& p,
                        const ModeTerm* terms, int numTerms) noexcept
    {
        double y[4] {};

        for (int t = 0; t < numTerms; ++t)
        {
            const auto m = MomentIntegrator::intervalMoments (p, terms[t].mode);
            y[0] += terms[t].scale * m.m0;
            y[1] += terms[t].scale * m.m1;
            y[2] += terms[t].scale * m.m2;
            y[3] += terms[t].scale * m.m3;
        }

        double contribution[4] {};

        for (int row = 0; row < 4; ++row)
            for (int k = 0; k < 4; ++k)
                contribution[row] += splineProjection[row][k] * y[k];

        moveHistoryOn (s, x);
        return closeProducts (s, contribution);
    }

    // The B-spline output of one oversampled sample.
    inline double shapeStep (AntialiasedShaper& s, double x, double g, const ModeTerm* terms, int numTerms) noexcept
    {
        const auto p = s.interpolatePoints (x, g);
        auto lo = p[0], hi = p[0];

        for (int i = 1; i < 5; ++i)
        {
            lo = std::min (lo, p[static_cast<std::size_t> (i)]);
            hi = std::max (hi, p[static_cast<std::size_t> (i)]);
        }

        if (lo >= -inputLimit && hi < inputLimit)
        {
            // Both grid positions are at least 0 here, where truncation is the floor.
            constexpr int lastSegment = ShaperTable::numSegments - 1;
            const int j = std::min (static_cast<int> ((lo + inputLimit) * gridScale), lastSegment);

            if (j == std::min (static_cast<int> ((hi + inputLimit) * gridScale), lastSegment))
            {
                for (int i = 0; i < 4; ++i)
                    if (std::abs (p[static_cast<std::size_t> (i + 1)] - p[static_cast<std::size_t> (i)]) <= nearlyEqual)
                        return stepInOneSegmentWithShortPieces (s, x, p, j, terms, numTerms);

                return stepInOneSegment (s, x, p, j, terms, numTerms);
            }
        }

        return stepAnyPath (s, x, p, terms, numTerms);
    }

    //==============================================================================
    // Both channels' drive stages side by side, one channel per lane, for the
    // samples where both paths stay inside one segment each. The arithmetic is
    // that of the one-channel paths, lane by lane.
    struct StereoShaper
    {
        DoublePair history[5], spline[3], reconstruction[6], held;

        void load (const ColorEQEngine::ChannelState& l, const ColorEQEngine::ChannelState& r) noexcept
        {
            for (std::size_t i = 0; i < 5; ++i)
                history[i] = DoublePair::of (l.shaper.history[i], r.shaper.history[i]);

            for (std::size_t i = 0; i < 3; ++i)
                spline[i] = DoublePair::of (l.shaper.spline[i], r.shaper.spline[i]);

            for (std::size_t i = 0; i < 6; ++i)
                reconstruction[i] = DoublePair::of (l.reconstructionHistory[i], r.reconstructionHistory[i]);

            held = DoublePair::of (l.reconstructionOutput, r.reconstructionOutput);
        }

        void store (ColorEQEngine::ChannelState& l, ColorEQEngine::ChannelState& r) const noexcept
        {
            for (std::size_t i = 0; i < 5; ++i)
            {
                l.shaper.history[i] = history[i].first();
                r.shaper.history[i] = history[i].second();
            }

            for (std::size_t i = 0; i < 3; ++i)
            {
                l.shaper.spline[i] = spline[i].first();
                r.shaper.spline[i] = spline[i].second();
            }

            for (std::size_t i = 0; i < 6; ++i)
            {
                l.reconstructionHistory[i] = reconstruction[i].first();
                r.reconstructionHistory[i] = reconstruction[i].second();
            }

            l.reconstructionOutput = held.first();
            r.reconstructionOutput = held.second();
        }

        // One sample of both channels; false (and nothing changed) when either
        // path leaves its segment or has a piece too short for the cubic.
        bool step (DoublePair x, double gain, const ModeTerm* terms, int numTerms, DoublePair& output) noexcept
        {
            const auto g = DoublePair::all (gain);
            const DoublePair nodes[6] = { history[0], history[1], history[2], history[3], history[4], x };
            DoublePair p[5];
            p[0] = g * history[2];
            p[4] = g * history[3];

            for (int row = 0; row < 3; ++row)
            {
                auto sum = DoublePair::all (0.0);

                for (int i = 0; i < 6; ++i)
                    sum += DoublePair::load (duplicatedWeights.interpolation[row][i]) * nodes[i];

                p[row + 1] = g * sum;
            }

            auto lo = p[0], hi = p[0];

            for (int i = 1; i < 5; ++i)
            {
                lo = min (lo, p[i]);
                hi = max (hi, p[i]);
            }

            constexpr int lastSegment = ShaperTable::numSegments - 1;
            const auto inRange = [] (double a, double b) { return a >= -inputLimit && b < inputLimit; };

            if (! inRange (lo.first(), hi.first()) || ! inRange (lo.second(), hi.second()))
                return false;

            // Grid positions are at least 0 here, where truncation is the floor.
            const int jl = std::min (static_cast<int> ((lo.first() + inputLimit) * gridScale), lastSegment);
            const int jr = std::min (static_cast<int> ((lo.second() + inputLimit) * gridScale), lastSegment);

            if (jl != std::min (static_cast<int> ((hi.first() + inputLimit) * gridScale), lastSegment)
                || jr != std::min (static_cast<int> ((hi.second() + inputLimit) * gridScale), lastSegment))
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

            DoublePair cubic[4][4];

            for (auto& piece : cubic)
                for (auto& value : piece)
                    value = DoublePair::all (0.0);

            for (int t = 0; t < numTerms; ++t)
            {
                const auto& cl = terms[t].table->segments[static_cast<std::size_t> (jl)];
                const auto& cr = terms[t].table->segments[static_cast<std::size_t> (jr)];
                const auto c0 = DoublePair::of (cl.c0, cr.c0), c1 = DoublePair::of (cl.c1, cr.c1);
                const auto c2 = DoublePair::of (cl.c2, cr.c2), c3 = DoublePair::of (cl.c3, cr.c3);
                const auto c3x3 = DoublePair::of (3.0 * cl.c3, 3.0 * cr.c3), c2x2 = DoublePair::of (2.0 * cl.c2, 2.0 * cr.c2);
                const auto k = DoublePair::all (terms[t].scale);

                for (int i = 0; i < 4; ++i)
                {
                    cubic[i][0] += k * (((c3 * u[i] + c2) * u[i] + c1) * u[i] + c0);
                    cubic[i][1] += k * (((c3x3 * u[i] + c2x2) * u[i] + c1) * w[i]);
                    cubic[i][2] += k * ((c2 + c3x3 * u[i]) * w[i] * w[i]);
                    cubic[i][3] += k * (c3 * w[i] * w[i] * w[i]);
                }
            }

            DoublePair contribution[4];

            for (int row = 0; row < 4; ++row)
            {
                auto sum = DoublePair::all (0.0);

                for (int i = 0; i < 4; ++i)
                    for (int n = 0; n < 4; ++n)
                        sum += DoublePair::load (duplicatedWeights.w[i][n][row]) * cubic[i][n];

                contribution[row] = sum;
            }

            history[0] = history[1];
            history[1] = history[2];
            history[2] = history[3];
            history[3] = history[4];
            history[4] = x;

            const auto y = contribution[0] + spline[0];
            spline[0] = contribution[1] + spline[1];
            spline[1] = contribution[2] + spline[2];
            spline[2] = contribution[3];

            // The reconstruction filter, as AntialiasedShaper::reconstruct.
            auto* z = reconstruction;
            const auto r = DoublePair::all (-0.008693949381510416) * (y + z[5]) + DoublePair::all (0.08264872233072916) * (z[0] + z[4])
                         + DoublePair::all (-0.4242243448893229) * (z[1] + z[3]) + DoublePair::all (1.7005391438802084) * z[2];
            z[5] = z[4];
            z[4] = z[3];
            z[3] = z[2];
            z[2] = z[1];
            z[1] = z[0];
            z[0] = y;
            output = held;
            held = r;
            return true;
        }
    };

    //==============================================================================
    // The curves that sound at one sample and their factors.
    struct DriveTerms
    {
        ModeTerm terms[DriveMode::numModes];
        int count = 0;

        void add (const ShaperTable* const* tables, int mode, double scale) noexcept
        {
            for (int t = 0; t < count; ++t)
            {
                if (terms[t].mode == mode)
                {
                    terms[t].scale += scale;
                    return;
                }
            }

            terms[count++] = { tables[mode], mode, scale };
        }
    };
}

//==============================================================================
void ColorEQEngine::process (float* left, float* right, int numSamples) noexcept
{
    for (int position = 0; position < numSamples;)
    {
        if (controlSamplesLeft == 0)
        {
            updateControl();
            controlSamplesLeft = controlPeriod;
        }

        const auto n = std::min (numSamples - position, static_cast<int> (controlSamplesLeft));
        processSubBlock (left + position, right + position, n, controlPeriod - controlSamplesLeft);
        controlSamplesLeft -= n;
        position += n;
    }
}

void ColorEQEngine::processSubBlock (float* left, float* right, int n, int offset) noexcept
{
    const int factor = oversamplingFactor;
    const int count = n * factor;
    const auto periodLength = static_cast<float> (controlPeriod * factor);
    float* up[2] = { oversamplers[0].upsample (left, n), oversamplers[1].upsample (right, n) };

    // Positions in the period and the coefficients of the sections that move,
    // shared by both channels.
    float position[maxOversampled];

    for (int i = 0; i < count; ++i)
        position[i] = static_cast<float> (offset * factor + i + 1) / periodLength;

    runFilters (up, count, position);
    runDriveStage (up, count, position);

    float wet[2][controlPeriod];
    oversamplers[0].downsample (wet[0], n);
    oversamplers[1].downsample (wet[1], n);

    float* samples[2] = { left, right };

    for (int k = 0; k < n; ++k)
    {
        const auto q = static_cast<float> (offset + k + 1) / static_cast<float> (controlPeriod);
        const auto mix = lerp (mixStart, mixEnd, q);
        const auto gain = lerp (outputGainStart, outputGainEnd, q);

        for (int c = 0; c < 2; ++c)
        {
            auto& ch = channels[static_cast<std::size_t> (c)];
            const auto w = wet[c][k];
            const auto y = (w - ch.dcLastInput) + ch.dcCoefficient * ch.dcLastOutput;
            ch.dcLastInput = w;
            ch.dcLastOutput = y;

            ch.wetDelay.write (y);
            const auto delayedWet = ch.wetDelay.read (wetDelaySamples);
            ch.dryDelay.write (samples[c][k]);
            const auto delayedDry = ch.dryDelay.read (latencySamples);

            samples[c][k] = ((1.0f - mix) * delayedDry + mix * delayedWet) * gain;
        }
    }
}

void ColorEQEngine::runFilters (float* const* up, int count, const float* position) noexcept
{
    auto& left = channels[0].svfState;
    auto& right = channels[1].svfState;

    for (int i = 0; i < count; ++i)
    {
        auto l = up[0][i];
        auto r = up[1][i];

        for (int section = 0; section < numSections; ++section)
        {
            const auto idx = static_cast<std::size_t> (section);
            const auto& c = coefficients[section];
            SectionGains gains;

            if (sectionUnchanged[idx])
            {
                const auto& held = sectionGains[idx];
                gains = { held.a1, held.a2, held.a3, c.m0, c.m1, c.m2 };
            }
            else
            {
                const auto& prev = previousCoefficients[section];
                const auto p = position[i];
                const auto g = lerp (prev.g, c.g, p);
                const auto k = lerp (prev.k, c.k, p);
                const auto a1 = 1.0f / ((g + k) * g + 1.0f);
                gains = { a1, a1 * g, g * g * a1, lerp (prev.m0, c.m0, p), lerp (prev.m1, c.m1, p), lerp (prev.m2, c.m2, p) };
            }

            l = runSection (left[idx], l, gains);
            r = runSection (right[idx], r, gains);
        }

        up[0][i] = l;
        up[1][i] = r;
    }
}

void ColorEQEngine::runDriveStage (float* const* up, int count, const float* position) noexcept
{
    const ShaperTable* tables[DriveMode::numModes] = { &ShaperTable::forMode (DriveMode::tape),
                                                       &ShaperTable::forMode (DriveMode::tube),
                                                       &ShaperTable::forMode (DriveMode::sat) };
    const auto target = DriveMode::normalise (targetMode);
    const bool steadyGains = driveGainStart == driveGainEnd && makeupStart[static_cast<std::size_t> (target)] == makeupEnd[static_cast<std::size_t> (target)];
    auto fade = modeFade;

    StereoShaper stereo;
    stereo.load (channels[0], channels[1]);
    DriveTerms steady;

    if (steadyGains)
        steady.add (tables, target, static_cast<double> (makeupStart[static_cast<std::size_t> (target)]) / static_cast<double> (driveGainStart));

    for (int i = 0; i < count; ++i)
    {
        const auto p = position[i];
        const auto g = static_cast<double> (lerp (driveGainStart, driveGainEnd, p));
        const auto w = smoothstep (fade);
        DriveTerms moving;
        const DriveTerms* drive = &steady;

        if (w < 1.0f || ! steadyGains)
        {
            double makeup[DriveMode::numModes];

            for (int m = 0; m < DriveMode::numModes; ++m)
                makeup[m] = lerp (makeupStart[static_cast<std::size_t> (m)], makeupEnd[static_cast<std::size_t> (m)], p);

            const auto wd = static_cast<double> (w);

            if (w >= 1.0f)
            {
                moving.add (tables, target, makeup[target] / g);
            }
            else if (sourceMode >= 0)
            {
                const auto source = DriveMode::normalise (sourceMode);
                moving.add (tables, target, makeup[target] * wd / g);
                moving.add (tables, source, makeup[source] * (1.0 - wd) / g);
            }
            else
            {
                // A fade from the blend that sounded when the mode last changed.
                moving.add (tables, target, makeup[target] * wd / g);

                for (int m = 0; m < DriveMode::numModes; ++m)
                    if (modeWeights[static_cast<std::size_t> (m)] != 0.0)
                        moving.add (tables, m, modeWeights[static_cast<std::size_t> (m)] * makeup[m] * (1.0 - wd) / g);
            }

            drive = &moving;
        }

        DoublePair out;

        if (stereo.step (DoublePair::of (up[0][i], up[1][i]), g, drive->terms, drive->count, out))
        {
            up[0][i] = static_cast<float> (out.first());
            up[1][i] = static_cast<float> (out.second());
        }
        else
        {
            stereo.store (channels[0], channels[1]);

            for (int c = 0; c < 2; ++c)
            {
                auto& ch = channels[static_cast<std::size_t> (c)];
                const auto shaped = shapeStep (ch.shaper, up[c][i], g, drive->terms, drive->count);
                up[c][i] = static_cast<float> (AntialiasedShaper::reconstruct (shaped, ch.reconstructionHistory, ch.reconstructionOutput));
            }

            stereo.load (channels[0], channels[1]);
        }

        if (fade < 1.0f)
            fade = std::min (fade + modeFadeStep, 1.0f);
    }

    stereo.store (channels[0], channels[1]);
    modeFade = fade;
}
