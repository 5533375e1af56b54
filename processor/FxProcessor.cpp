#include "processor/FxProcessor.h"
#include "processor/Parameters.h"
#include "processor/StateDocument.h"
#include "processor/ValueSets.h"

namespace quill
{

namespace
{
    constexpr int minimumChunkSize = 128;
    constexpr int stateVersion = 1;

    // Anything louder than this is not audio: a broken host buffer or a runaway effect upstream.
    constexpr float inputSampleLimit = 10000.0f;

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

    juce::AudioProcessorValueTreeState::ParameterLayout withBypass (juce::AudioProcessorValueTreeState::ParameterLayout layout)
    {
        layout.add (param::toggle ("bypass", "Bypass"));
        return layout;
    }
}

//==============================================================================
FxProcessor::ScopedBulkUpdate::ScopedBulkUpdate (FxProcessor& processor)
    : counters (processor.counters)
{
    counters.beginBulkUpdate();
}

FxProcessor::ScopedBulkUpdate::~ScopedBulkUpdate()
{
    counters.endBulkUpdate();
}

//==============================================================================
FxProcessor::FxProcessor (juce::AudioProcessorValueTreeState::ParameterLayout layout,
                          juce::String name,
                          double tail,
                          const juce::String& factoryPresetDocument)
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      pluginName (std::move (name)),
      tailSeconds (tail),
      presets (pluginName),
      apvts (*this, &undoManager, "STATE", withBypass (std::move (layout))),
      bypassValue (apvts.getRawParameterValue ("bypass"))
{
    presets.loadFactoryPresets (factoryPresetDocument);
}

FxProcessor::~FxProcessor() = default;

const juce::String FxProcessor::getName() const  { return pluginName; }
void FxProcessor::releaseResources()             {}
double FxProcessor::getTailLengthSeconds() const { return tailSeconds; }
bool FxProcessor::acceptsMidi() const            { return false; }
bool FxProcessor::producesMidi() const           { return false; }
void FxProcessor::changeProgramName (int, const juce::String&) {}

juce::AudioProcessorParameter* FxProcessor::getBypassParameter() const
{
    return apvts.getParameter ("bypass");
}

bool FxProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    if (layouts.outputBuses.isEmpty() || layouts.inputBuses.isEmpty())
        return false;

    const auto input = layouts.getMainInputChannelSet();
    return layouts.getMainOutputChannelSet() == juce::AudioChannelSet::stereo()
        && (input == juce::AudioChannelSet::stereo() || input == juce::AudioChannelSet::mono());
}

int32_t FxProcessor::queryIAudioProcessor (const Steinberg::TUID iid, void** obj)
{
    return longBlockCutter.query (*this, iid, obj);
}

void FxProcessor::addListener (juce::AudioProcessorListener* listener)
{
    juce::AudioProcessor::addListener (listener);
    hostController.listenerAdded (listener);
}

void FxProcessor::removeListener (juce::AudioProcessorListener* listener)
{
    hostController.listenerRemoved (listener);
    juce::AudioProcessor::removeListener (listener);
}

//==============================================================================
void FxProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    // A host that hands us no usable rate gets pass-through, as before any preparation.
    if (! (std::isfinite (sampleRate) && sampleRate > 0.0))
    {
        crossfade.unprepare();
        return;
    }

    const auto chunkSize = juce::jmax (minimumChunkSize, maximumExpectedSamplesPerBlock);
    firstChunk = true;

    prepareEffect (sampleRate, chunkSize);

    readBypassState();
    crossfade.prepare (sampleRate, chunkSize, getLatencySamples(), bypassed);
}

void FxProcessor::reset()
{
    resetEffect();
    readBypassState();
    crossfade.reset (bypassed);
}

void FxProcessor::readBypassState()
{
    bypassed = bypassValue->load() > 0.5f;
}

//==============================================================================
// The audio path: guard, mono copy, input peak, chunks (each crossfaded against the
// delayed dry signal), output peak.
void FxProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const auto numSamples = buffer.getNumSamples();
    if (numSamples < 1 || ! crossfade.isPrepared() || buffer.getNumChannels() < 2)
        return;

    guardInput (buffer, numSamples);

    if (getTotalNumInputChannels() == 1)
        buffer.copyFrom (1, 0, buffer, 0, 0, numSamples);

    peaks.raiseInput (buffer.getMagnitude (0, numSamples));

    bypassReadThisBlock = false;
    crossfade.beginBlock (getLatencySamples());

    for (int start = 0; start < numSamples;)
    {
        const auto count = juce::jmin (crossfade.getChunkSize(), numSamples - start);
        processChunk (buffer, start, count);
        start += count;
    }

    peaks.raiseOutput (buffer.getMagnitude (0, numSamples));
}

void FxProcessor::guardInput (juce::AudioBuffer<float>& buffer, int numSamples)
{
    const auto numInputs = juce::jmin (getTotalNumInputChannels(), buffer.getNumChannels());

    for (int channel = 0; channel < numInputs; ++channel)
    {
        auto* samples = buffer.getWritePointer (channel);

        for (int i = 0; i < numSamples; ++i)
            if (! (std::abs (samples[i]) <= inputSampleLimit))
                samples[i] = 0.0f;
    }
}

void FxProcessor::processChunk (juce::AudioBuffer<float>& buffer, int start, int numSamples)
{
    crossfade.keepDry (buffer, start, numSamples);

    // Refers to the host's memory; the buffer's built-in channel table means no allocation.
    juce::AudioBuffer<float> chunk (buffer.getArrayOfWritePointers(), 2, start, numSamples);

    firstChunk = (start == 0);
    processEffect (chunk);

    if (firstChunk)
    {
        readBypassIfEffectDidNot();
        crossfade.moveTowards (bypassed);
    }

    silenceIfNotFinite (chunk);
    crossfade.mixWithDry (chunk);
}

void FxProcessor::readBypassIfEffectDidNot()
{
    if (bypassReadThisBlock)
        return;

    auto bypass = 0.0f;

    if (counters.readConsistently ([&] { bypass = bypassValue->load(); }))
        bypassed = bypass > 0.5f;
}

void FxProcessor::silenceIfNotFinite (juce::AudioBuffer<float>& chunk)
{
    const auto numSamples = chunk.getNumSamples();

    for (int channel = 0; channel < 2; ++channel)
    {
        const auto* samples = chunk.getReadPointer (channel);

        for (int i = 0; i < numSamples; ++i)
        {
            if (! std::isfinite (samples[i]))
            {
                chunk.clear();
                resetEffect();
                return;
            }
        }
    }
}

//==============================================================================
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
    auto* object = new juce::DynamicObject();

    for (auto* p : getParameters())
        if (auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (p); parameter != nullptr && ! getKeepIds().contains (parameter->paramID))
            object->setProperty (parameter->paramID, valueSet::valueFor (*parameter, parameter->getValue()));

    return juce::var (object);
}

juce::var FxProcessor::presetValues (const Preset& preset) const
{
    auto* object = new juce::DynamicObject();

    for (auto* p : getParameters())
    {
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (p);
        if (parameter == nullptr || getKeepIds().contains (parameter->paramID))
            continue;

        const auto* entry = preset.values.getVarPointer (parameter->paramID);
        const auto normalised = entry != nullptr ? normalisedValueFor (*parameter, *entry)
                                                 : parameter->getDefaultValue();
        object->setProperty (parameter->paramID, valueSet::valueFor (*parameter, normalised));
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
