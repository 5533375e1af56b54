#include "processor/FxProcessor.h"

namespace quill
{

namespace
{
    constexpr float unchangedTolerance = 1.0e-6f;
    const juce::String presetTransactionName ("Preset");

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

    juce::var valueForParameter (juce::RangedAudioParameter& parameter, float normalised)
    {
        const auto real = parameter.convertFrom0to1 (normalised);

        if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (&parameter))
            return choice->choices[juce::jlimit (0, choice->choices.size() - 1, juce::roundToInt (real))];

        if (dynamic_cast<juce::AudioParameterBool*> (&parameter) != nullptr)
            return normalised > 0.5f;

        return static_cast<double> (std::round (real * 10000.0f) / 10000.0f);
    }
}

float FxProcessor::normalisedValueFor (juce::RangedAudioParameter& parameter, const juce::var& value)
{
    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (&parameter); choice != nullptr && value.isString())
    {
        const auto index = juce::jmax (0, choice->choices.indexOf (value.toString(), true));
        return parameter.convertTo0to1 (static_cast<float> (index));
    }

    if (value.isBool())
        return static_cast<bool> (value) ? 1.0f : 0.0f;

    const auto snapped = parameter.getNormalisableRange().snapToLegalValue (readNumber (value));
    return parameter.convertTo0to1 (snapped);
}

juce::NamedValueSet FxProcessor::valuesFromVar (const juce::var& object)
{
    if (auto* dynamicObject = object.getDynamicObject())
        return dynamicObject->getProperties();

    return {};
}

void FxProcessor::applyValues (const juce::NamedValueSet& values, bool resetMissing)
{
    const auto onMessageThread = juce::MessageManager::existsAndIsCurrentThread();

    if (onMessageThread)
    {
        apvts.copyState();
        undoManager.beginNewTransaction (presetTransactionName);
    }

    for (auto* p : getParameters())
    {
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (p);
        if (parameter == nullptr || keepIds.contains (parameter->paramID))
            continue;

        float target = 0.0f;

        if (const auto* entry = values.getVarPointer (parameter->paramID))
            target = normalisedValueFor (*parameter, *entry);
        else if (resetMissing)
            target = parameter->getDefaultValue();
        else
            continue;

        if (std::abs (target - parameter->getValue()) < unchangedTolerance)
            continue;

        // Away from the message thread the framework would keep the value from
        // the host's controller; it goes through the controller instead.
        if (! onMessageThread && hostController.setValue (*parameter, target))
            continue;

        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost (target);
        parameter->endChangeGesture();
    }

    if (onMessageThread)
        apvts.copyState();
}

bool FxProcessor::loadPreset (const juce::String& kind, const juce::String& name)
{
    Preset preset;
    auto program = -1; // a user preset leaves the host's program as it is

    if (kind == "factory")
    {
        program = findFactoryPreset (name);
        if (program < 0)
            return false;

        preset = factoryPresets[static_cast<size_t> (program)];
    }
    else
    {
        const auto userPresets = listUserPresets();
        const auto match = std::find_if (userPresets.rbegin(), userPresets.rend(),
                                         [&] (const Preset& p) { return p.name == name; });
        if (match == userPresets.rend())
            return false;

        preset = *match;
    }

    {
        const ScopedBulkUpdate bulkUpdate (*this);

        if (program >= 0)
            currentProgram = program;

        applyValues (preset.values, true);
        setPresetInfo (kind, preset.name);
    }

    announceProgram();
    return true;
}

juce::var FxProcessor::currentValues() const
{
    auto* object = new juce::DynamicObject();

    for (auto* p : getParameters())
        if (auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (p); parameter != nullptr && ! keepIds.contains (parameter->paramID))
            object->setProperty (parameter->paramID, valueForParameter (*parameter, parameter->getValue()));

    return juce::var (object);
}

juce::var FxProcessor::presetValues (const Preset& preset) const
{
    auto* object = new juce::DynamicObject();

    for (auto* p : getParameters())
    {
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (p);
        if (parameter == nullptr || keepIds.contains (parameter->paramID))
            continue;

        const auto* entry = preset.values.getVarPointer (parameter->paramID);
        const auto normalised = entry != nullptr ? normalisedValueFor (*parameter, *entry)
                                                 : parameter->getDefaultValue();
        object->setProperty (parameter->paramID, valueForParameter (*parameter, normalised));
    }

    return juce::var (object);
}

juce::var FxProcessor::presetToVar (const Preset& preset) const
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("name", preset.name);
    object->setProperty ("category", preset.category);
    object->setProperty ("values", presetValues (preset));
    return juce::var (object);
}

} // namespace quill
