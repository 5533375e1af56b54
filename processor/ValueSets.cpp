/*
 * Converts between a parameter's normalised value and the value a preset stores: the choice's text
 * for a choice, a bool for an on/off, and a number rounded to four decimals otherwise. Reading
 * takes text, numbers and bools; anything else counts as 0 before the range snaps it. completeSet
 * builds one object holding every ranged parameter that is not on the keep list.
 */
#include "processor/ValueSets.h"

namespace quill::valueSet
{

namespace
{
    // A value that is no finite number (the text "nan", say) counts as 0.
    float numberFrom (const juce::var& value)
    {
        const auto number = static_cast<float> (static_cast<double> (value));
        return std::isfinite (number) ? number : 0.0f;
    }

    float readNumber (const juce::var& value)
    {
        if (value.isString() || value.isInt() || value.isInt64() || value.isDouble())
            return numberFrom (value);

        return 0.0f; // arrays, objects, void
    }
}

juce::NamedValueSet fromVar (const juce::var& object)
{
    if (auto* dynamicObject = object.getDynamicObject())
        return dynamicObject->getProperties();

    return {};
}

float normalisedValueFor (juce::RangedAudioParameter& parameter, const juce::var& value)
{
    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (&parameter); choice != nullptr && value.isString())
    {
        // Choice text is matched ignoring case; an unknown text (index -1) selects the first
        // choice.
        const auto index = juce::jmax (0, choice->choices.indexOf (value.toString(), true));
        return parameter.convertTo0to1 (static_cast<float> (index));
    }

    // A bool is checked before numbers, so true gives 1 whatever the parameter's type.
    if (value.isBool())
        return static_cast<bool> (value) ? 1.0f : 0.0f;

    // The number is snapped into the parameter's legal range before it is normalised, so an
    // out-of-range stored value lands inside it.
    const auto snapped = parameter.getNormalisableRange().snapToLegalValue (readNumber (value));
    return parameter.convertTo0to1 (snapped);
}

juce::var valueFor (juce::RangedAudioParameter& parameter, float normalised)
{
    const auto real = parameter.convertFrom0to1 (normalised);

    // The value is rounded to the nearest index and limited to the choices.
    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (&parameter))
        return choice->choices[juce::jlimit (0, choice->choices.size() - 1, juce::roundToInt (real))];

    // Exactly 0.5 reads as off.
    if (dynamic_cast<juce::AudioParameterBool*> (&parameter) != nullptr)
        return normalised > 0.5f;

    // Rounded in float arithmetic to four decimals, so 1234.56789 is stored as about 1234.5679.
    return static_cast<double> (std::round (real * 10000.0f) / 10000.0f);
}

juce::var completeSet (const juce::Array<juce::AudioProcessorParameter*>& parameters,
                       const juce::StringArray& keepIds,
                       const std::function<float (juce::RangedAudioParameter&)>& normalisedOf)
{
    auto* object = new juce::DynamicObject();

    // Parameters that are not ranged are skipped; normalisedOf supplies each value, so the caller
    // decides where values are read from.
    for (auto* p : parameters)
        if (auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (p); parameter != nullptr && ! keepIds.contains (parameter->paramID))
            object->setProperty (parameter->paramID, valueFor (*parameter, normalisedOf (*parameter)));

    return juce::var (object);
}

} // namespace quill::valueSet
