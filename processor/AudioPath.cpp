/*
 * Runs each host block through the effect: zeroes out-of-range input, copies a mono input to the
 * right channel, records input and output peaks, and cuts the block into chunks no longer than the
 * dry buffer. For each chunk the input is copied first, the effect runs in place, and then the
 * bypass ramp blends in that input, delayed by the reported latency through one ring per channel.
 * The bypass state is read at most once per block, on the first chunk, and is taken only when no
 * bulk update was running.
 */
#include "processor/FxProcessor.h"

namespace quill
{

namespace
{
    // Anything louder than this is not audio: a broken host buffer or a runaway effect upstream.
    constexpr float inputSampleLimit = 10000.0f;
    constexpr float pi = 3.1415927f;
}

void FxProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const auto numSamples = buffer.getNumSamples();
    // An empty dry buffer means no preparation has happened yet; this return, and the one for
    // fewer than two channels, leaves the host's audio untouched.
    if (numSamples < 1 || dryBuffer.getNumSamples() == 0 || buffer.getNumChannels() < 2)
        return;

    guardInput (buffer, numSamples);

    if (getTotalNumInputChannels() == 1)
        buffer.copyFrom (1, 0, buffer, 0, 0, numSamples);

    raisePeak (inputPeak, buffer.getMagnitude (0, numSamples));

    bypassReadThisBlock = false;
    const auto ringLength = static_cast<int> (dryDelay[0].size());
    // The ring was sized for the latency of the last preparation; never read outside it.
    const auto latency = juce::jlimit (0, ringLength - 1, getLatencySamples());

    for (int start = 0; start < numSamples;)
    {
        // Example: with a 512-sample dry buffer and a 1200-sample block, the chunks are 512, 512
        // and 176.
        const auto count = juce::jmin (dryBuffer.getNumSamples(), numSamples - start);
        processChunk (buffer, start, count, latency, ringLength);
        start += count;
    }

    raisePeak (outputPeak, buffer.getMagnitude (0, numSamples));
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

void FxProcessor::processChunk (juce::AudioBuffer<float>& buffer, int start, int numSamples, int latency, int ringLength)
{
    for (int channel = 0; channel < 2; ++channel)
        dryBuffer.copyFrom (channel, 0, buffer, channel, start, numSamples);

    // Refers to the host's memory; the buffer's built-in channel table means no allocation.
    juce::AudioBuffer<float> chunk (buffer.getArrayOfWritePointers(), 2, start, numSamples);

    // Set before the effect runs so that it can tell whether this is the block's first chunk.
    firstChunk = (start == 0);
    processEffect (chunk);

    if (firstChunk)
    {
        // This comes after the effect, so a read the effect already made in this block stands.
        readBypassIfEffectDidNot();
        bypassMix.setTargetValue (bypassed ? 1.0f : 0.0f);
    }

    silenceIfNotFinite (chunk);
    crossfadeWithDry (chunk, latency, ringLength);
}

void FxProcessor::readBypassIfEffectDidNot()
{
    if (bypassReadThisBlock)
        return;

    const auto sequence = bulkUpdateSequence.load();
    const auto value = apvts.getRawParameterValue ("bypass")->load();

    // An odd sequence, or one that moved during the read, means a bulk update overlapped it;
    // bypassed then keeps its previous value.
    if ((sequence & 1) == 0 && bulkUpdateSequence.load() == sequence)
        bypassed = value > 0.5f;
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
                // A single non-finite sample silences both channels of the whole chunk and resets
                // the effect, so bad state is not fed forward.
                chunk.clear();
                resetEffect();
                return;
            }
        }
    }
}

void FxProcessor::crossfadeWithDry (juce::AudioBuffer<float>& chunk, int latency, int ringLength)
{
    float* wet[2] = { chunk.getWritePointer (0), chunk.getWritePointer (1) };
    const float* dry[2] = { dryBuffer.getReadPointer (0), dryBuffer.getReadPointer (1) };
    const auto numSamples = chunk.getNumSamples();

    for (int i = 0; i < numSamples; ++i)
    {
        const auto position = bypassMix.getNextValue();
        // Raised cosine: position 0 gives weight 0, 0.5 gives 0.5, and 1 gives 1.
        const auto weight = 0.5f - 0.5f * std::cos (pi * position);
        // Example: write index 3, latency 5 and ring 8 give (3 - 5 + 8) % 8 = 6, five samples
        // back. Because the write comes before the read, a latency of 0 reads the sample just
        // written.
        const auto readIndex = (dryDelayWriteIndex - latency + ringLength) % ringLength;

        for (int channel = 0; channel < 2; ++channel)
        {
            auto& ring = dryDelay[static_cast<size_t> (channel)];
            ring[static_cast<size_t> (dryDelayWriteIndex)] = dry[channel][i];

            // At weight 0 the wet sample is left as it is, but the ring is still written so the
            // delay history stays current.
            if (weight > 0.0f)
                wet[channel][i] = (1.0f - weight) * wet[channel][i] + weight * ring[static_cast<size_t> (readIndex)];
        }

        dryDelayWriteIndex = (dryDelayWriteIndex + 1) % ringLength;
    }
}

void FxProcessor::raisePeak (std::atomic<float>& peak, float magnitude)
{
    // Keeps whichever is larger, the stored peak or this block's magnitude.
    const auto previous = peak.load();
    peak.exchange (magnitude > previous ? magnitude : previous);
}

} // namespace quill
