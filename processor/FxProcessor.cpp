/*
 * Builds the processor base and runs its audio path. The constructor appends the bypass toggle to
 * the effect's layout and keeps a pointer to its raw value. prepareToPlay and reset bring the
 * effect and the crossfade to the current bypass state with no ramp. processBlock guards the
 * input, mirrors a mono input, records peaks, and hands chunks no larger than the crossfade's
 * chunk size to processChunk. processChunk keeps the dry copy, runs the effect, reads bypass on
 * the first chunk, silences non-finite output and mixes in the dry signal.
 */
#include "processor/FxProcessor.h"
#include "processor/Parameters.h"

namespace quill
{

namespace
{
    // Even a host that announces tiny blocks gets chunks of at least this size.
    constexpr int minimumChunkSize = 128;

    // Anything louder than this is not audio: a broken host buffer or a runaway effect upstream.
    constexpr float inputSampleLimit = 10000.0f;

    juce::AudioProcessorValueTreeState::ParameterLayout withBypass (juce::AudioProcessorValueTreeState::ParameterLayout layout)
    {
        // The bypass toggle is added after all of the effect's parameters.
        layout.add (param::toggle ("bypass", "Bypass"));
        return layout;
    }
}

//==============================================================================
FxProcessor::ScopedBulkUpdate::ScopedBulkUpdate (FxProcessor& processor)
    : counters (processor.counters)
{
    // Begin here and end in the destructor, so every scope closes its bulk update even when it is
    // left early.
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
    // A layout without an input bus or an output bus is refused.
    if (layouts.outputBuses.isEmpty() || layouts.inputBuses.isEmpty())
        return false;

    const auto input = layouts.getMainInputChannelSet();
    // The output must be stereo, but a mono input is accepted; processBlock copies it into the
    // right channel.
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
    // Listeners are added to the base first and removed from it last, in reverse order.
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
        // Unprepared, the crossfade makes processBlock return before touching the audio.
        crossfade.unprepare();
        return;
    }

    // Example: a maximum block of 64 gives 128-sample chunks, while 1024 gives 1024.
    const auto chunkSize = juce::jmax (minimumChunkSize, maximumExpectedSamplesPerBlock);
    firstChunk = true;

    prepareEffect (sampleRate, chunkSize);

    // Bypass is read before the crossfade is prepared, so the crossfade starts at that state; the
    // latency is queried after prepareEffect, which comes first.
    readBypassState();
    crossfade.prepare (sampleRate, chunkSize, getLatencySamples(), bypassed);
}

void FxProcessor::reset()
{
    resetEffect();
    readBypassState();
    // The rings are cleared and the ramp jumps to the bypass state just read.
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

    // Cleared each block, so that an effect's readBlockSnapshot on the first chunk can mark the
    // bypass as already read.
    bypassReadThisBlock = false;
    // The dry delay is fixed once per block, clamped to what the rings hold.
    crossfade.beginBlock (getLatencySamples());

    for (int start = 0; start < numSamples;)
    {
        // Example: chunk size 512 and a 1200-sample block give 512, 512 and 176.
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

    // Set before the effect runs, which reads it through isFirstChunk.
    firstChunk = (start == 0);
    processEffect (chunk);

    if (firstChunk)
    {
        // After the effect, so that its own snapshot read of bypass stands; the ramp target is set
        // only once per block.
        readBypassIfEffectDidNot();
        crossfade.moveTowards (bypassed);
    }

    // Silencing comes before the mix, so a ramp in progress still blends the dry signal into the
    // silenced chunk.
    silenceIfNotFinite (chunk);
    crossfade.mixWithDry (chunk);
}

void FxProcessor::readBypassIfEffectDidNot()
{
    if (bypassReadThisBlock)
        return;

    auto bypass = 0.0f;

    // When a bulk update overlapped the read, bypassed keeps its previous value.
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
                // One non-finite sample clears both channels of the chunk and resets the effect.
                chunk.clear();
                resetEffect();
                return;
            }
        }
    }
}

} // namespace quill
