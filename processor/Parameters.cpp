#include "processor/Parameters.h"

namespace quill::param
{

namespace
{
    constexpr int versionHint = 1;

    juce::ParameterID makeId (const char* id)
    {
        return { id, versionHint };
    }

    auto decimalText (int decimals)
    {
        return [decimals] (float value, int) { return juce::String (value, decimals); };
    }

    juce::NormalisableRange<float> logarithmicRange (float start, float end)
    {
        return { start, end,
                 [] (float from, float to, float t) { return from * std::pow (to / from, t); },
                 [] (float from, float to, float value) { return std::log (value / from) / std::log (to / from); } };
    }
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
                          .withValueFromStringFunction ([] (const juce::String& text)
                                                        { return static_cast<float> (text.getDoubleValue()) / 100.0f; });

    return std::make_unique<juce::AudioParameterFloat> (makeId (id), name,
                                                        juce::NormalisableRange<float> (0.0f, 1.0f),
                                                        defaultValue, attributes);
}

std::unique_ptr<juce::AudioParameterFloat> lin (const char* id, const char* name,
                                                float min, float max, float defaultValue,
                                                const char* label, int decimals)
{
    auto attributes = juce::AudioParameterFloatAttributes()
                          .withLabel (label)
                          .withStringFromValueFunction (decimalText (decimals));

    return std::make_unique<juce::AudioParameterFloat> (makeId (id), name,
                                                        juce::NormalisableRange<float> (min, max),
                                                        defaultValue, attributes);
}

std::unique_ptr<juce::AudioParameterFloat> log (const char* id, const char* name,
                                                float min, float max, float defaultValue,
                                                const char* label, int decimals)
{
    auto attributes = juce::AudioParameterFloatAttributes()
                          .withLabel (label)
                          .withStringFromValueFunction (decimalText (decimals));

    return std::make_unique<juce::AudioParameterFloat> (makeId (id), name,
                                                        logarithmicRange (min, max),
                                                        defaultValue, attributes);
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
