#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace quill::param
{

/** An on/off parameter whose normalised value is always exactly 0 or 1, so hosts
    and readers never see the fractional value a host may have written. */
class BooleanParameter : public juce::AudioParameterBool
{
public:
    using juce::AudioParameterBool::AudioParameterBool;

    float getValue() const override;
};

/** A continuous parameter whose range is a logarithmic taper (a frequency): equal
    steps of the normalised value are equal ratios of the value. */
class LogarithmicParameter : public juce::AudioParameterFloat
{
public:
    using juce::AudioParameterFloat::AudioParameterFloat;
};

/** How a parameter's normalised value maps to its value: "log" for a logarithmic
    taper, "linear" for every other (a choice or an on/off too); the page maps its
    controls with it. */
const char* mappingOf (const juce::RangedAudioParameter& parameter);

std::unique_ptr<juce::AudioParameterFloat> pct (const char* id, const char* name, float defaultValue);

std::unique_ptr<juce::AudioParameterFloat> lin (const char* id, const char* name,
                                                float min, float max, float defaultValue,
                                                const char* label, int decimals);

std::unique_ptr<juce::AudioParameterFloat> log (const char* id, const char* name,
                                                float min, float max, float defaultValue,
                                                const char* label, int decimals);

std::unique_ptr<juce::AudioParameterChoice> choice (const char* id, const char* name, juce::StringArray choices);

std::unique_ptr<juce::AudioParameterBool> toggle (const char* id, const char* name);

} // namespace quill::param
