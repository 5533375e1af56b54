#include "processor/FxProcessor.h"
#include "processor/Parameters.h"
#include "editor/WebEditor.h"

#include <BinaryData.h>

namespace quill
{

namespace
{
    constexpr int minimumChunkSize = 128;
    constexpr double bypassRampSeconds = 0.03;

    juce::String readPresetResource()
    {
        int size = 0;
        if (auto* data = BinaryData::getNamedResource ("presets_json", size); data != nullptr && size > 0)
            return juce::String::fromUTF8 (data, size);

        return {};
    }

    juce::AudioProcessorValueTreeState::ParameterLayout withBypass (juce::AudioProcessorValueTreeState::ParameterLayout layout)
    {
        layout.add (param::toggle ("bypass", "Bypass"));
        return layout;
    }
}

//==============================================================================
FxProcessor::ScopedBulkUpdate::ScopedBulkUpdate (FxProcessor& processor)
    : owner (processor), writerLock (processor.bulkUpdateLock)
{
    if (owner.bulkUpdateDepth++ == 0)
        ++owner.bulkUpdateSequence;
}

FxProcessor::ScopedBulkUpdate::~ScopedBulkUpdate()
{
    if (--owner.bulkUpdateDepth == 0)
        ++owner.bulkUpdateSequence;
}

//==============================================================================
FxProcessor::FxProcessor (juce::AudioProcessorValueTreeState::ParameterLayout layout,
                          juce::String name,
                          double tail)
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, &undoManager, "STATE", withBypass (std::move (layout))),
      pluginName (std::move (name)),
      tailSeconds (tail)
{
    loadFactoryPresets (readPresetResource());
}

FxProcessor::~FxProcessor() = default;

const juce::String FxProcessor::getName() const           { return pluginName; }
void FxProcessor::releaseResources()                      {}
double FxProcessor::getTailLengthSeconds() const          { return tailSeconds; }
bool FxProcessor::acceptsMidi() const                     { return false; }
bool FxProcessor::producesMidi() const                    { return false; }
bool FxProcessor::hasEditor() const                       { return true; }
juce::AudioProcessorEditor* FxProcessor::createEditor()   { return new WebEditor (*this); }
void FxProcessor::changeProgramName (int, const juce::String&) {}

juce::AudioProcessorParameter* FxProcessor::getBypassParameter() const
{
    return apvts.getParameter ("bypass");
}

//==============================================================================
void FxProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    // A host that hands us no usable rate gets pass-through, as before any preparation.
    if (! (std::isfinite (sampleRate) && sampleRate > 0.0))
    {
        dryBuffer.setSize (2, 0);
        return;
    }

    const auto chunkSize = juce::jmax (minimumChunkSize, maximumExpectedSamplesPerBlock);
    dryBuffer.setSize (2, chunkSize, false, false, true);
    firstChunk = true;

    prepareEffect (sampleRate, chunkSize);

    const auto ringLength = static_cast<size_t> (juce::jmax (0, getLatencySamples()) + 1);
    for (auto& ring : dryDelay)
        ring.assign (ringLength, 0.0f);

    dryDelayWriteIndex = 0;
    bypassMix.reset (sampleRate, bypassRampSeconds);
    readBypassFromTree();
}

void FxProcessor::reset()
{
    resetEffect();

    for (auto& ring : dryDelay)
        std::fill (ring.begin(), ring.end(), 0.0f);

    dryDelayWriteIndex = 0;
    readBypassFromTree();
}

void FxProcessor::readBypassFromTree()
{
    bypassed = apvts.getRawParameterValue ("bypass")->load() > 0.5f;
    bypassMix.setCurrentAndTargetValue (bypassed ? 1.0f : 0.0f);
}

bool FxProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    if (layouts.outputBuses.isEmpty() || layouts.inputBuses.isEmpty())
        return false;

    const auto input = layouts.getMainInputChannelSet();
    return layouts.getMainOutputChannelSet() == juce::AudioChannelSet::stereo()
        && (input == juce::AudioChannelSet::stereo() || input == juce::AudioChannelSet::mono());
}

//==============================================================================
int FxProcessor::getNumPrograms()
{
    return juce::jmax (1, static_cast<int> (factoryPresets.size()));
}

int FxProcessor::getCurrentProgram()
{
    return currentProgram;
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

void FxProcessor::setCurrentProgram (int index)
{
    if (index == currentProgram || index < 0 || index >= static_cast<int> (factoryPresets.size()))
        return;

    loadPreset ("factory", factoryPresets[static_cast<size_t> (index)].name);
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

const juce::String FxProcessor::getProgramName (int index)
{
    if (index >= 0 && index < static_cast<int> (factoryPresets.size()))
        return factoryPresets[static_cast<size_t> (index)].name;

    return "Default";
}

} // namespace quill
