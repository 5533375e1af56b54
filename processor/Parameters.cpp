#include "processor/Parameters.h"
#include "common/ExactlyEqual.h"

namespace quill::param
{

namespace
{
    constexpr int versionHint = 1;

    juce::ParameterID makeId (const char* id)
    {
        return { id, versionHint };
    }

    constexpr int neighboursToTry = 8;

    auto decimalText (int decimals)
    {
        return [decimals] (float value, int) { return juce::String (value, decimals); };
    }

    // The framework's number reading takes "nan" for a number; a text that is no
    // number reads as 0, so no text can make a parameter value that is not a number.
    float readNumber (const juce::String& text)
    {
        const auto value = static_cast<float> (text.getDoubleValue());
        return std::isnan (value) ? 0.0f : value;
    }

    float logarithmicToValue (float from, float to, float t)
    {
        return from * std::pow (to / from, t);
    }

    // The formula's inverse misses by a unit in the last place now and then, and a
    // value that does not map back to itself drifts each time a saved state is
    // restored; of the nearest few normalised values, take one that maps back
    // exactly. Values outside the range (or not numbers) go to its ends.
    float logarithmicToNormalised (float from, float to, float value)
    {
        if (! (value > from))
            return 0.0f;

        if (! (value < to))
            return 1.0f;

        const auto t = std::log (value / from) / std::log (to / from);

        if (exactlyEqual (logarithmicToValue (from, to, t), value))
            return t;

        auto below = t, above = t;

        for (int i = 0; i < neighboursToTry; ++i)
        {
            below = std::nextafter (below, 0.0f);
            above = std::nextafter (above, 1.0f);

            if (exactlyEqual (logarithmicToValue (from, to, below), value))
                return below;

            if (exactlyEqual (logarithmicToValue (from, to, above), value))
                return above;
        }

        return t;
    }

    juce::NormalisableRange<float> logarithmicRange (float start, float end)
    {
        return { start, end, logarithmicToValue, logarithmicToNormalised };
    }

    juce::AudioParameterFloatAttributes unitAttributes (const char* label, int decimals)
    {
        return juce::AudioParameterFloatAttributes()
                   .withLabel (label)
                   .withStringFromValueFunction (decimalText (decimals))
                   .withValueFromStringFunction (readNumber);
    }
}

const char* mappingOf (const juce::RangedAudioParameter& parameter)
{
    return dynamic_cast<const LogarithmicParameter*> (&parameter) != nullptr ? "log" : "linear";
}

float BooleanParameter::getValue() const
{
    // get() compares the stored value with 0.5; NaN compares false and reads as off.
    return get() ? 1.0f : 0.0f;
}

std::unique_ptr<juce::AudioParameterFloat> pct (const char* id, const char* name, float defaultValue)
{
    auto attributes = juce::AudioParameterFloatAttributes()
                          .withLabel ("%")
                          .withStringFromValueFunction ([] (float value, int) { return juce::String (value * 100.0f, 1); })
                          .withValueFromStringFunction ([] (const juce::String& text) { return readNumber (text) / 100.0f; });

    return std::make_unique<juce::AudioParameterFloat> (makeId (id), name,
                                                        juce::NormalisableRange<float> (0.0f, 1.0f),
                                                        defaultValue, attributes);
}

std::unique_ptr<juce::AudioParameterFloat> lin (const char* id, const char* name,
                                                float min, float max, float defaultValue,
                                                const char* label, int decimals)
{
    return std::make_unique<juce::AudioParameterFloat> (makeId (id), name, juce::NormalisableRange<float> (min, max),
                                                        defaultValue, unitAttributes (label, decimals));
}

std::unique_ptr<juce::AudioParameterFloat> log (const char* id, const char* name,
                                                float min, float max, float defaultValue,
                                                const char* label, int decimals)
{
    return std::make_unique<LogarithmicParameter> (makeId (id), name, logarithmicRange (min, max),
                                                   defaultValue, unitAttributes (label, decimals));
}

std::unique_ptr<juce::AudioParameterChoice> choice (const char* id, const char* name, juce::StringArray choices)
{
    return std::make_unique<juce::AudioParameterChoice> (makeId (id), name, std::move (choices), 0);
}

std::unique_ptr<juce::AudioParameterBool> toggle (const char* id, const char* name)
{
    return std::make_unique<BooleanParameter> (makeId (id), name, false);
}

} // namespace quill::param
