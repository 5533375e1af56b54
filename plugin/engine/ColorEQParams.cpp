/*
 * Measures how one parameter set differs from another for the crossfader. The range widths are
 * computed once, at static initialisation, from the parameter table, so each delta divides by the
 * range that table gives. movementMask turns those deltas into one up or down bit per control.
 */
#include "ColorEQParams.h"
#include "common/ExactlyEqual.h"

#include <algorithm>
#include <cmath>

namespace
{
    // The widths of the parameter ranges: dB for the gains, octaves (to two
    // decimals) for the frequencies.
    float linearWidth (ColorEQParameter::Index index) noexcept
    {
        const auto& spec = ColorEQParameter::spec (index);
        return spec.maximum - spec.minimum;
    }

    float octaveWidth (ColorEQParameter::Index index) noexcept
    {
        const auto& spec = ColorEQParameter::spec (index);
        return std::round (std::log2 (spec.maximum / spec.minimum) * 100.0f) / 100.0f;
    }

    // Low gain's 36 dB width serves all three gains, and output's width is 24 dB. The octave
    // widths come to 6.64, 4.64 and 3.32 for mid, high-pass and low-pass.
    const float gainRangeDb = linearWidth (ColorEQParameter::low);
    const float outputRangeDb = linearWidth (ColorEQParameter::output);
    const float midRangeOctaves = octaveWidth (ColorEQParameter::midFreq);
    const float highPassRangeOctaves = octaveWidth (ColorEQParameter::hpfFreq);
    const float lowPassRangeOctaves = octaveWidth (ColorEQParameter::lpfFreq);

    inline float octaves (float from, float to) noexcept
    {
        // Both ends are floored at 1 Hz so the logs stay finite; 1000 to 2000 Hz is +1 octave.
        return std::log2 (std::max (to, 1.0f)) - std::log2 (std::max (from, 1.0f));
    }
}

bool ColorEQParams::differs (const ColorEQParams& a, const ColorEQParams& b) noexcept
{
    using quill::exactlyEqual;

    return ! exactlyEqual (a.lowGain, b.lowGain) || ! exactlyEqual (a.midGain, b.midGain) || ! exactlyEqual (a.midFreq, b.midFreq)
        || ! exactlyEqual (a.highGain, b.highGain) || a.curve != b.curve || a.hpfOn != b.hpfOn
        || ! exactlyEqual (a.hpfFreq, b.hpfFreq) || a.lpfOn != b.lpfOn || ! exactlyEqual (a.lpfFreq, b.lpfFreq)
        || ! exactlyEqual (a.drive, b.drive) || a.mode != b.mode || ! exactlyEqual (a.mix, b.mix)
        || ! exactlyEqual (a.outputGain, b.outputGain);
}

ColorEQParams::Movement ColorEQParams::normalisedDeltas (const ColorEQParams& from, const ColorEQParams& to) noexcept
{
    // A mid move from 1000 to 2000 Hz gives 1/6.64 ≈ 0.15, and low gain from 0 to +18 dB gives
    // 18/36 = 0.5. Drive and mix already span 0 to 1, so their raw difference is the fraction.
    return { (to.lowGain - from.lowGain) / gainRangeDb,
             (to.midGain - from.midGain) / gainRangeDb,
             (to.highGain - from.highGain) / gainRangeDb,
             octaves (from.midFreq, to.midFreq) / midRangeOctaves,
             from.hpfOn ? octaves (from.hpfFreq, to.hpfFreq) / highPassRangeOctaves : 0.0f,
             from.lpfOn ? octaves (from.lpfFreq, to.lpfFreq) / lowPassRangeOctaves : 0.0f,
             to.drive - from.drive,
             to.mix - from.mix,
             (to.outputGain - from.outputGain) / outputRangeDb };
}

uint32_t ColorEQParams::movementMask (const ColorEQParams& from, const ColorEQParams& to, float threshold) noexcept
{
    const auto deltas = normalisedDeltas (from, to);
    uint32_t mask = 0;

    for (int i = 0; i < numMovements; ++i)
    {
        const auto d = deltas[static_cast<std::size_t> (i)];

        // Mid gain (entry 1) falling by more than the threshold sets bit 3; the nine entries use
        // bits 0 to 17.
        if (std::abs (d) > threshold)
            mask |= d > 0.0f ? (1u << (2 * i)) : (1u << (2 * i + 1));
    }

    return mask;
}
