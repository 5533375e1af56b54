/*
 * Helpers for driving an audio processor in tests. They build stereo buffers of a constant or of
 * seeded noise, set a parameter by ID to a normalised value, and feed a buffer through
 * processBlock in host-sized pieces.
 */
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

/** Runs a two-channel signal through a processor in host blocks of the given
    sizes (cycled), calling `beforeBlock` with each block's start sample. */
inline juce::AudioBuffer<float> processInBlocks (juce::AudioProcessor& processor,
                                                 const juce::AudioBuffer<float>& input,
                                                 std::vector<int> blockSizes,
                                                 std::function<void (int)> beforeBlock = {})
{
    /* A copy of the input that every block is processed into in place. */
    juce::AudioBuffer<float> output (input);
    juce::MidiBuffer midi;
    size_t which = 0;

    for (int start = 0; start < input.getNumSamples();)
    {
        /* Block sizes repeat in turn, and the last block is cut to what remains; for example,
           sizes {64, 100} over 300 samples give 64, 100, 64 and 72. */
        const auto count = juce::jmin (blockSizes[which++ % blockSizes.size()], input.getNumSamples() - start);

        if (beforeBlock)
            beforeBlock (start);

        /* This buffer refers to the output's own memory at the current offset, so processBlock
           writes straight into the returned copy. */
        juce::AudioBuffer<float> block (output.getArrayOfWritePointers(), output.getNumChannels(), start, count);
        processor.processBlock (block, midi);
        start += count;
    }

    return output;
}

inline juce::AudioBuffer<float> constantSignal (int numSamples, float value)
{
    juce::AudioBuffer<float> buffer (2, numSamples);
    for (int channel = 0; channel < 2; ++channel)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (channel), value, numSamples);
    return buffer;
}

inline juce::AudioBuffer<float> noiseSignal (int numSamples, int seed = 1)
{
    juce::Random random (seed);
    juce::AudioBuffer<float> buffer (2, numSamples);
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample (channel, i, random.nextFloat() * 2.0f - 1.0f);
    return buffer;
}

inline void setParameter (juce::AudioProcessor& processor, const juce::String& id, float normalised)
{
    /* Every parameter with a matching ID is set, and an unknown ID changes nothing. */
    for (auto* p : processor.getParameters())
        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (p); withId != nullptr && withId->paramID == id)
            withId->setValueNotifyingHost (normalised);
}
