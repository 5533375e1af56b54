#pragma once

#include "ColorEQParameterTable.h"

#include <array>
#include <cstdint>

/** One complete set of the effect's thirteen parameter values in their own
    units, plus the version under which it was read. A plain value, copied whole.

    The crossfader compares and measures sets: how far each control moved, as a
    fraction of its range, decides between gliding, crossfading and holding.
*/
struct ColorEQParams
{
    float lowGain = ColorEQParameter::defaultOf (ColorEQParameter::low);             // dB
    float midGain = ColorEQParameter::defaultOf (ColorEQParameter::mid);             // dB
    float midFreq = ColorEQParameter::defaultOf (ColorEQParameter::midFreq);         // Hz
    float highGain = ColorEQParameter::defaultOf (ColorEQParameter::high);           // dB
    int32_t curve = ColorEQParameter::defaultChoiceOf (ColorEQParameter::curve);     // 0 Gentle, 1 Bold
    bool hpfOn = ColorEQParameter::defaultSwitchOf (ColorEQParameter::hpf);
    float hpfFreq = ColorEQParameter::defaultOf (ColorEQParameter::hpfFreq);         // Hz
    bool lpfOn = ColorEQParameter::defaultSwitchOf (ColorEQParameter::lpf);
    float lpfFreq = ColorEQParameter::defaultOf (ColorEQParameter::lpfFreq);         // Hz
    float drive = ColorEQParameter::defaultOf (ColorEQParameter::drive);             // 0..1
    int32_t mode = ColorEQParameter::defaultChoiceOf (ColorEQParameter::mode);       // 0 Tape, 1 Tube, 2 Sat
    float mix = ColorEQParameter::defaultOf (ColorEQParameter::mix);                 // 0..1, 1 = fully processed
    float outputGain = ColorEQParameter::defaultOf (ColorEQParameter::output);       // dB
    int32_t version = 0;         // preset serial + applied-values serial at the read

    /** Signed changes as fractions of each control's range, in the order low,
        mid and high gain, mid, high-pass and low-pass frequency, drive, mix and
        output gain. */
    static constexpr int numMovements = 9;
    using Movement = std::array<float, numMovements>;

    /** True when any of the thirteen values differs (a NaN always does); the
        version is not compared. */
    static bool differs (const ColorEQParams& a, const ColorEQParams& b) noexcept;

    /** How far each control moved from one set to the other. A cutoff counts
        only when its filter was on in the from-set. */
    static Movement normalisedDeltas (const ColorEQParams& from, const ColorEQParams& to) noexcept;

    /** Bit 2i for change i above the threshold upwards, bit 2i + 1 downwards
        (strictly above; a NaN never counts). */
    static uint32_t movementMask (const ColorEQParams& from, const ColorEQParams& to, float threshold) noexcept;
};
