#pragma once

#include "ShaperMoments.h"

#include <array>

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

    /** The five points of the interval under work (h2 to h3), times g. */
    std::array<double, 5> interpolatePoints (double x, double g) const noexcept;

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

    /** The 7-tap reconstruction filter on the B-spline output y. history holds
        the last six outputs, newest first; heldOutput keeps this sample's
        result and the previous one is returned. */
    static double reconstruct (double y, std::array<double, 6>& history, double& heldOutput) noexcept;
};
