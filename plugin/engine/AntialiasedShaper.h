#pragma once

#include "ShaperMoments.h"

#include <array>
#include <cstddef>

/** The drive stage at the oversampled rate: the input between two samples is
    treated as a continuous path, the tabulated curve is integrated exactly
    along it, and the shaped signal is projected onto cubic B-splines.

    One per channel. Output (after the reconstruction filter) is 8 samples late;
    it is the shaped signal times the makeup gain divided by the drive gain,
    so a small signal passes with the makeup gain alone.
*/
struct AntialiasedShaper
{
    std::array<double, 5> history {};   // h0 .. h4, unscaled inputs, oldest first
    std::array<double, 3> spline {};    // b0 .. b2, B-spline products still open

    void reset() noexcept;

    /** Six-point Lagrange weights of the nodes at -2 .. 3 for the positions 1/4,
        1/2 and 3/4 between h2 and h3, as stored (two entries sit one ulp off the
        exact weight). */
    static constexpr double interpolationWeights[3][6] = {
        { 0.0093994140625, -0.08459472656250001, 0.845947265625, 0.281982421875, -0.0604248046875, 0.0076904296875 },
        { 0.01171875, -0.09765625, 0.5859375, 0.5859375, -0.09765625, 0.01171875 },
        { 0.0076904296875, -0.0604248046875, 0.281982421875, 0.845947265625, -0.0845947265625, 0.009399414062500002 }
    };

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
                sum += interpolationWeights[row][i] * nodes[i];

            points[static_cast<std::size_t> (row + 1)] = g * sum;
        }

        return points;
    }

    /** One sample in steady state (w = 1) or during a fade from a single mode:
        returns the B-spline output and advances the state. */
    double process (double x, double g, int targetMode, int sourceMode, double w,
                    double makeupTarget, double makeupSource) noexcept;

    /** One sample during a fade that started from a blend of modes.
        weights and makeup are indexed by mode (Tape, Tube, Sat). */
    double processBlend (double x, double g, int targetMode, const std::array<double, 3>& weights,
                         double w, const std::array<double, 3>& makeup) noexcept;

    /** Picks process() or processBlend() from the engine's fade state:
        sourceMode -1 means the fade started from the blend in weights;
        w is the smoothstep of the fade position (1 when no fade runs). */
    double processSample (double x, double g, int targetMode, int sourceMode,
                          const std::array<double, 3>& weights, double w,
                          const std::array<double, 3>& makeup) noexcept;

    /** The reconstruction filter's symmetric taps, outermost to centre; they sum
        to 1 and are centred three samples back. */
    static constexpr double reconstructionOuter = -0.008693949381510416;
    static constexpr double reconstructionThird = 0.08264872233072916;
    static constexpr double reconstructionSecond = -0.4242243448893229;
    static constexpr double reconstructionCentre = 1.7005391438802084;

    /** The 7-tap reconstruction filter on the B-spline output y. history holds
        the last six outputs, newest first; heldOutput keeps this sample's
        result and the previous one is returned. */
    static double reconstruct (double y, std::array<double, 6>& z, double& heldOutput) noexcept
    {
        const auto r = reconstructionOuter * (y + z[5]) + reconstructionThird * (z[0] + z[4])
                     + reconstructionSecond * (z[1] + z[3]) + reconstructionCentre * z[2];

        z[5] = z[4];
        z[4] = z[3];
        z[3] = z[2];
        z[2] = z[1];
        z[1] = z[0];
        z[0] = y;

        const auto previous = heldOutput;
        heldOutput = r;
        return previous;
    }
};
