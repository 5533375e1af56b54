#pragma once

#include <array>
#include <cstddef>

/** What the effect's thirteen parameters are, in host order: the one list that the
    parameter layout, the snapshot's defaults and the engine's limits are taken from. */
struct ColorEQParameterSpec
{
    enum class Kind { percent, linear, logarithmic, choice, toggle };

    const char* id;
    const char* name;
    Kind kind;
    float minimum;
    float maximum;
    float defaultValue;                 // in the parameter's own units; a choice's index
    const char* unit;                   // the host's label: "dB", "Hz", "%" or none
    int decimals;
    std::array<const char*, 3> choices; // a choice's names; the rest are null

    /** Inside the range; a NaN reads as the minimum. */
    constexpr float clamp (float value) const noexcept
    {
        const auto above = value > minimum ? value : minimum;
        return maximum < above ? maximum : above;
    }
};

namespace ColorEQParameter
{
    enum Index : std::size_t { low, mid, midFreq, high, drive, mix, hpf, hpfFreq, lpf, lpfFreq, curve, mode, output, count };

    using Kind = ColorEQParameterSpec::Kind;

    inline constexpr std::array<ColorEQParameterSpec, count> table { {
        { "low",     "Low Gain",            Kind::linear,      -18.0f,    18.0f,     0.0f, "dB", 1, {} },
        { "mid",     "Mid Gain",            Kind::linear,      -18.0f,    18.0f,     0.0f, "dB", 1, {} },
        { "midfreq", "Mid Frequency",       Kind::logarithmic, 100.0f,    10000.0f,  1000.0f, "Hz", 0, {} },
        { "high",    "High Gain",           Kind::linear,      -18.0f,    18.0f,     0.0f, "dB", 1, {} },
        { "drive",   "Drive",               Kind::percent,     0.0f,      1.0f,      0.25f, "%", 1, {} },
        { "mix",     "Mix",                 Kind::percent,     0.0f,      1.0f,      1.0f, "%", 1, {} },
        { "hpf",     "High-Pass",           Kind::toggle,      0.0f,      1.0f,      0.0f, "", 0, {} },
        { "hpffreq", "High-Pass Frequency", Kind::logarithmic, 20.0f,     500.0f,    80.0f, "Hz", 0, {} },
        { "lpf",     "Low-Pass",            Kind::toggle,      0.0f,      1.0f,      0.0f, "", 0, {} },
        { "lpffreq", "Low-Pass Frequency",  Kind::logarithmic, 2000.0f,   20000.0f,  12000.0f, "Hz", 0, {} },
        { "curve",   "Curve",               Kind::choice,      0.0f,      1.0f,      0.0f, "", 0, { "Gentle", "Bold", nullptr } },
        { "mode",    "Drive Mode",          Kind::choice,      0.0f,      2.0f,      0.0f, "", 0, { "Tape", "Tube", "Sat" } },
        { "output",  "Output",              Kind::linear,      -12.0f,    12.0f,     0.0f, "dB", 1, {} },
    } };

    constexpr const ColorEQParameterSpec& spec (Index index) noexcept { return table[index]; }
    constexpr float defaultOf (Index index) noexcept { return table[index].defaultValue; }
    constexpr int defaultChoiceOf (Index index) noexcept { return static_cast<int> (table[index].defaultValue); }
    constexpr bool defaultSwitchOf (Index index) noexcept { return table[index].defaultValue > 0.5f; }
    constexpr float clampToRange (Index index, float value) noexcept { return table[index].clamp (value); }
}
