#pragma once

#include "InstructionSet.h"
#include "Simd.h"
#include "SvfSections.h"

#include <array>

/** The drive stage of both channels at the oversampled rate: the input
    between two samples is treated as a continuous path, the tabulated curve
    is integrated exactly along it, the shaped signal is projected onto cubic
    B-splines and then goes through a short reconstruction filter.

    Output is 8 samples late; it is the shaped signal times the makeup gain
    divided by the drive gain, so a small signal passes with the makeup gain
    alone. The two channels ride side by side, one lane each.
*/
class AntialiasedShaper
{
public:
    /** Six-point Lagrange weights of the nodes at -2 .. 3 for the positions 1/4,
        1/2 and 3/4 between h2 and h3, as stored (two entries sit one ulp off the
        exact weight). */
    static constexpr double interpolationWeights[3][6] = {
        { 0.0093994140625, -0.08459472656250001, 0.845947265625, 0.281982421875, -0.0604248046875, 0.0076904296875 },
        { 0.01171875, -0.09765625, 0.5859375, 0.5859375, -0.09765625, 0.01171875 },
        { 0.0076904296875, -0.0604248046875, 0.281982421875, 0.845947265625, -0.0845947265625, 0.009399414062500002 }
    };

    /** The reconstruction filter's symmetric taps, outermost to centre; they sum
        to 1 and are centred three samples back. */
    static constexpr double reconstructionTaps[4] = { -0.008693949381510416, 0.08264872233072916,
                                                      -0.4242243448893229, 1.7005391438802084 };

    /** The 7-tap reconstruction filter on the B-spline output y. z holds the
        last six outputs, newest first; held keeps this sample's result and the
        previous one is returned. V is double, or DoublePair for both channels. */
    template <typename V, typename History>
    static V reconstruct (V y, History& z, V& held) noexcept
    {
        const V r = reconstructionTaps[0] * (y + z[5]) + reconstructionTaps[1] * (z[0] + z[4])
                  + reconstructionTaps[2] * (z[1] + z[3]) + reconstructionTaps[3] * z[2];

        z[5] = z[4];
        z[4] = z[3];
        z[3] = z[2];
        z[2] = z[1];
        z[1] = z[0];
        z[0] = y;

        const auto previous = held;
        held = r;
        return previous;
    }

    /** What the stage follows across one piece: the drive gain and every
        mode's makeup gain move in straight lines from start to end; the drive
        mode fades from the source mode (or, for -1, from the blend in
        modeWeights) to the target mode. */
    struct Controls
    {
        float driveGainStart = 1.0f, driveGainEnd = 1.0f;
        std::array<float, 3> makeupStart {}, makeupEnd {};
        int targetMode = 0, sourceMode = 0;
        std::array<double, 3> modeWeights {};
        float modeFadeStep = 0.0f;
    };

    AntialiasedShaper() noexcept  { reset(); }

    /** Back to silence: the next outputs are those of a stage that has only heard zeros. */
    void reset() noexcept;

    /** Shapes count oversampled samples of both channels in place. position[i]
        is sample i's place in the control period (0 to 1]; fade is the mode
        fade position, which moves on by modeFadeStep a sample up to 1. Filter
        sections that pass the signal on (beside, when not null) hear each
        sample as it comes in, their states moving on. */
    void process (float* const* up, int count, const float* position, const Controls& controls, float& fade,
                  InstructionSet set = bestInstructionSet(), PassingSections* beside = nullptr) noexcept;

    /** What the stage carries from sample to sample, both channels side by side. */
    struct State
    {
        DoublePair history[5];          // h0 .. h4, unscaled inputs, oldest first
        DoublePair spline[3];           // b0 .. b2, B-spline products still open
        DoublePair reconstruction[6];   // the filter's last six inputs, newest first
        DoublePair held;                // the filter's output, handed on one sample later
    };

private:

    State state;
};

/** The fade weight of a drive-mode fade at position f: (3 - 2f) f^2 in single
    precision below 1, exactly 1 from there. */
inline float smoothstep (float f) noexcept
{
    return f < 1.0f ? (f * f) * (3.0f - 2.0f * f) : 1.0f;
}
