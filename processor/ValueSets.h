#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

namespace quill::valueSet
{

/** A value set's object as a set, in its order; empty for anything but an object. */
juce::NamedValueSet fromVar (const juce::var& object);

/** The normalised value that one value of a value set means for a parameter: a
    choice by its name (ignoring case; the first when none matches), true or false as
    the top or the bottom, anything else as a number in the parameter's own units,
    kept inside its range. A value that is no finite number reads as 0. */
float normalisedValueFor (juce::RangedAudioParameter& parameter, const juce::var& value);

/** How a value set writes a parameter's normalised value: a choice's name, true or
    false, or the real value rounded to four decimals. */
juce::var valueFor (juce::RangedAudioParameter& parameter, float normalised);

/** A complete value set: one entry for every parameter that presets change (not in
    keepIds), in the parameters' order, each written from normalisedOf (parameter). */
juce::var completeSet (const juce::Array<juce::AudioProcessorParameter*>& parameters,
                       const juce::StringArray& keepIds,
                       const std::function<float (juce::RangedAudioParameter&)>& normalisedOf);

} // namespace quill::valueSet
