/*
 * Implements the latency-aligned bypass crossfade. prepare sizes the dry copy and the rings and
 * sets the ramp length. Each block, beginBlock fixes the delay. Each chunk calls keepDry before
 * the effect runs and mixWithDry after it, and moveTowards starts a ramp. The ring's write index
 * and the ramp's position carry over across chunks and blocks.
 */
#include "processor/BypassCrossfade.h"

namespace quill
{

namespace
{
    constexpr double rampSeconds = 0.03;
    constexpr float pi = 3.1415927f;
    constexpr int numChannels = 2;
}

BypassCrossfade::BypassCrossfade()
    : dryDelay (numChannels, std::vector<float> (1, 0.0f))
{
}

void BypassCrossfade::prepare (double sampleRate, int chunkSize, int latency, bool bypassed)
{
    // Not cleared: every chunk overwrites what it reads.
    dryCopy.setSize (numChannels, chunkSize, false, false, true);

    for (auto& ring : dryDelay)
        ring.assign (static_cast<size_t> (juce::jmax (0, latency) + 1), 0.0f);

    dryDelayWriteIndex = 0;
    // Sets the ramp to last 0.03 s at this rate, which is 1323 samples at 44100 Hz.
    bypassMix.reset (sampleRate, rampSeconds);
    jumpTo (bypassed);
}

void BypassCrossfade::unprepare()
{
    // Zero samples makes isPrepared false.
    dryCopy.setSize (numChannels, 0);
}

void BypassCrossfade::reset (bool bypassed)
{
    for (auto& ring : dryDelay)
        std::fill (ring.begin(), ring.end(), 0.0f);

    dryDelayWriteIndex = 0;
    jumpTo (bypassed);
}

void BypassCrossfade::jumpTo (bool bypassed)
{
    bypassMix.setCurrentAndTargetValue (bypassed ? 1.0f : 0.0f);
}

void BypassCrossfade::beginBlock (int reportedLatency) noexcept
{
    const auto ringLength = static_cast<int> (dryDelay[0].size());
    blockLatency = juce::jlimit (0, ringLength - 1, reportedLatency);
}

void BypassCrossfade::keepDry (const juce::AudioBuffer<float>& buffer, int start, int numSamples) noexcept
{
    for (int channel = 0; channel < numChannels; ++channel)
        dryCopy.copyFrom (channel, 0, buffer, channel, start, numSamples);
}

void BypassCrossfade::moveTowards (bool bypassed) noexcept
{
    bypassMix.setTargetValue (bypassed ? 1.0f : 0.0f);
}

void BypassCrossfade::mixWithDry (juce::AudioBuffer<float>& chunk) noexcept
{
    float* wet[numChannels] = { chunk.getWritePointer (0), chunk.getWritePointer (1) };
    const float* dry[numChannels] = { dryCopy.getReadPointer (0), dryCopy.getReadPointer (1) };
    const auto numSamples = chunk.getNumSamples();
    const auto ringLength = static_cast<int> (dryDelay[0].size());

    for (int i = 0; i < numSamples; ++i)
    {
        const auto position = bypassMix.getNextValue();
        const auto weight = 0.5f - 0.5f * std::cos (pi * position);
        // Because the write comes before the read, a block latency of 0 reads the sample just
        // written.
        const auto readIndex = (dryDelayWriteIndex - blockLatency + ringLength) % ringLength;

        for (int channel = 0; channel < numChannels; ++channel)
        {
            auto& ring = dryDelay[static_cast<size_t> (channel)];
            ring[static_cast<size_t> (dryDelayWriteIndex)] = dry[channel][i];

            if (weight > 0.0f)
                wet[channel][i] = (1.0f - weight) * wet[channel][i] + weight * ring[static_cast<size_t> (readIndex)];
        }

        dryDelayWriteIndex = (dryDelayWriteIndex + 1) % ringLength;
    }
}

} // namespace quill
