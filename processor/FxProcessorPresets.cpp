#include "processor/FxProcessor.h"
#include "processor/StateDocument.h"
#include "processor/ValueSets.h"

// The processor base's side towards the host's programs and project, the presets,
// the page's value sets and the undo history.

namespace quill
{

namespace
{
    constexpr int stateVersion = 1;

    // Moves closer than this to a parameter's value are no change.
    constexpr float unchangedTolerance = 1.0e-6f;

    const juce::String presetTransactionName ("Preset");
    const juce::String factoryKind ("factory");

    const juce::Identifier presetKindProperty ("presetKind");
    const juce::Identifier presetNameProperty ("presetName");
    const juce::Identifier uiProperty ("ui");
    const juce::Identifier editorWidthProperty ("editorWidth");

    // Everything a saved state carries beside the parameters, in the order it is saved.
    const std::initializer_list<juce::Identifier> savedPropertyNames { presetKindProperty, presetNameProperty,
                                                                       uiProperty, editorWidthProperty };
}

int FxProcessor::getNumPrograms()
{
    return juce::jmax (1, static_cast<int> (getFactoryPresets().size()));
}

int FxProcessor::getCurrentProgram()
{
    return currentProgram;
}

void FxProcessor::setCurrentProgram (int index)
{
    const auto& factory = getFactoryPresets();

    if (index == currentProgram || index < 0 || index >= static_cast<int> (factory.size()))
        return;

    loadPreset (factoryKind, factory[static_cast<size_t> (index)].name);
}

const juce::String FxProcessor::getProgramName (int index)
{
    const auto& factory = getFactoryPresets();

    if (index >= 0 && index < static_cast<int> (factory.size()))
        return factory[static_cast<size_t> (index)].name;

    return "Default";
}

// A program the host did not choose itself (a preset loaded from the page, a
// restored state) is announced, so the host's program menu shows it.
void FxProcessor::announceProgram()
{
    const int program = currentProgram;

    if (announcedProgram.exchange (program) == program)
        return;

    updateHostDisplay (ChangeDetails().withProgramChanged (true));
}

//==============================================================================
void FxProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto state = apvts.copyState();
    state.setProperty ("version", stateVersion, nullptr);
    state.setProperty (presetKindProperty, getPresetKind(), nullptr);
    state.setProperty (presetNameProperty, getPresetName(), nullptr);
    savedProperties.writeInto (state, savedPropertyNames);

    stateDocument::write (state, destData);
}

void FxProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    auto restored = stateDocument::read (data, sizeInBytes, apvts);
    if (! restored.has_value())
        return;

    {
        const ScopedBulkUpdate bulkUpdate (*this);

        // Kept beside the tree from now on, so the tree holds no second copy.
        savedProperties.replaceFrom (*restored, savedPropertyNames);
        for (const auto& name : savedPropertyNames)
            restored->removeProperty (name, nullptr);

        apvts.replaceState (*restored);

        currentProgram = getPresetKind() == factoryKind ? juce::jmax (0, findFactoryPreset (getPresetName())) : 0;
        counters.presetInstalled();
    }

    announceProgram();
}

//==============================================================================
int FxProcessor::findFactoryPreset (const juce::String& name) const
{
    return presets.findFactoryPreset (name);
}

juce::String FxProcessor::getPresetKind() const
{
    return savedProperties.get (presetKindProperty, factoryKind).toString();
}

juce::String FxProcessor::getPresetName() const
{
    return savedProperties.get (presetNameProperty, presets.firstFactoryName()).toString();
}

void FxProcessor::setPresetInfo (const juce::String& kind, const juce::String& name)
{
    savedProperties.set ({ { presetKindProperty, kind }, { presetNameProperty, name } });
    counters.presetInstalled();
}

float FxProcessor::normalisedValueFor (juce::RangedAudioParameter& parameter, const juce::var& value)
{
    return valueSet::normalisedValueFor (parameter, value);
}

juce::NamedValueSet FxProcessor::valuesFromVar (const juce::var& object)
{
    return valueSet::fromVar (object);
}

void FxProcessor::applyValues (const juce::NamedValueSet& values, bool resetMissing)
{
    const auto onMessageThread = juce::MessageManager::existsAndIsCurrentThread();

    // The moves before this call belong to the transaction open before it.
    if (onMessageThread)
    {
        commitParameterEdits();
        undoManager.beginNewTransaction (presetTransactionName);
    }

    for (auto* p : getParameters())
    {
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (p);
        if (parameter == nullptr || getKeepIds().contains (parameter->paramID))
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
        commitParameterEdits();
}

bool FxProcessor::applyValuesFromPage (const juce::var& values)
{
    if (values.getDynamicObject() == nullptr || values.isArray())
        return false;

    const ScopedBulkUpdate bulkUpdate (*this);
    applyValues (valuesFromVar (values), false);
    counters.valuesAppliedByPage();
    return true;
}

bool FxProcessor::loadPreset (const juce::String& kind, const juce::String& name)
{
    std::optional<Preset> preset;
    auto program = -1; // a user preset leaves the host's program as it is

    if (kind == factoryKind)
    {
        program = findFactoryPreset (name);
        if (program >= 0)
            preset = getFactoryPresets()[static_cast<size_t> (program)];
    }
    else
    {
        preset = presets.findUserPreset (name);
    }

    if (! preset.has_value())
        return false;

    {
        const ScopedBulkUpdate bulkUpdate (*this);

        if (program >= 0)
            currentProgram = program;

        applyValues (preset->values, true);
        setPresetInfo (kind, preset->name);
    }

    announceProgram();
    return true;
}

juce::var FxProcessor::currentValues() const
{
    return valueSet::completeSet (getParameters(), getKeepIds(),
                                  [] (juce::RangedAudioParameter& parameter) { return parameter.getValue(); });
}

juce::var FxProcessor::presetValues (const Preset& preset) const
{
    return valueSet::completeSet (getParameters(), getKeepIds(), [&preset] (juce::RangedAudioParameter& parameter)
    {
        const auto* entry = preset.values.getVarPointer (parameter.paramID);
        return entry != nullptr ? normalisedValueFor (parameter, *entry) : parameter.getDefaultValue();
    });
}

juce::var FxProcessor::presetToVar (const Preset& preset) const
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("name", preset.name);
    object->setProperty ("category", preset.category);
    object->setProperty ("values", presetValues (preset));
    return juce::var (object);
}

//==============================================================================
juce::File FxProcessor::getUserPresetFolder() const
{
    return presets.getUserPresetFolder();
}

std::vector<FxProcessor::Preset> FxProcessor::listUserPresets() const
{
    return presets.listUserPresets();
}

juce::String FxProcessor::saveUserPreset (const juce::String& name)
{
    const auto saved = presets.writeUserPreset (name, currentValues());

    if (saved.isNotEmpty())
        setPresetInfo ("user", saved);

    return saved;
}

bool FxProcessor::deleteUserPreset (const juce::String& name)
{
    if (! presets.deleteUserPreset (name))
        return false;

    if (getPresetKind() == "user" && getPresetName() == name)
        setPresetInfo (factoryKind, presets.firstFactoryName());

    return true;
}

//==============================================================================
void FxProcessor::commitParameterEdits()
{
    apvts.copyState();
}

void FxProcessor::undoOrRedo (bool redo)
{
    // Parameter moves not yet written into the tree belong to the open transaction.
    commitParameterEdits();

    const auto description = redo ? undoManager.getRedoDescription() : undoManager.getUndoDescription();
    const auto isPresetStep = (description == presetTransactionName);

    const ScopedBulkUpdate bulkUpdate (*this);

    if (redo)
        undoManager.redo();
    else
        undoManager.undo();

    if (isPresetStep)
        counters.presetInstalled();
}

//==============================================================================
juce::String FxProcessor::getUiState() const
{
    return savedProperties.get (uiProperty, juce::String()).toString();
}

void FxProcessor::setUiState (const juce::String& text)
{
    savedProperties.set ({ { uiProperty, text } });
}

juce::var FxProcessor::getEditorWidth() const
{
    return savedProperties.get (editorWidthProperty);
}

void FxProcessor::setEditorWidth (int width)
{
    savedProperties.set ({ { editorWidthProperty, width } });
}

} // namespace quill
