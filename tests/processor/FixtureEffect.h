#pragma once

#include "processor/FxProcessor.h"
#include "processor/Parameters.h"

#include <vector>

/** A minimal effect on the processor base: multiplies by "gain", can report any
    latency, can emit a NaN, and records what the base hands it. */
class FixtureEffect : public quill::FxProcessor
{
public:
    explicit FixtureEffect (int latencyToReport = 0)
        : quill::FxProcessor (makeLayout(), "Fixture", 1.0), latency (latencyToReport)
    {
    }

    static juce::AudioProcessorValueTreeState::ParameterLayout makeLayout()
    {
        juce::AudioProcessorValueTreeState::ParameterLayout layout;
        layout.add (quill::param::lin ("gain", "Gain", 0.0f, 2.0f, 1.0f, "x", 1));
        layout.add (quill::param::choice ("shape", "Shape", { "Sat", "Tube" }));
        layout.add (quill::param::toggle ("flag", "Flag"));
        return layout;
    }

    void prepareEffect (double, int maximumBlockSize) override
    {
        preparedBlockSize = maximumBlockSize;
        setLatencySamples (latency);
    }

    void processEffect (juce::AudioBuffer<float>& chunk) override
    {
        chunkSizes.push_back (chunk.getNumSamples());
        firstChunks.push_back (firstChunk);
        channelCounts.push_back (chunk.getNumChannels());

        const auto gain = apvts.getRawParameterValue ("gain")->load();
        chunk.applyGain (gain);

        if (nanAtSample >= 0 && nanAtSample < chunk.getNumSamples())
        {
            chunk.setSample (1, nanAtSample, std::nanf (""));
            nanAtSample = -1;
        }
    }

    void resetEffect() override { ++resets; }

    bool isBypassedForBlock() const { return bypassed; }

    int latency;
    int preparedBlockSize = 0;
    int nanAtSample = -1;
    int resets = 0;
    std::vector<int> chunkSizes;
    std::vector<bool> firstChunks;
    std::vector<int> channelCounts;
};
