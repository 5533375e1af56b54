/*
 * Defines the test effect that tests build, drive through the quill::FxProcessor base and then
 * inspect through its public fields. The base calls prepareEffect, processEffect and resetEffect,
 * and each call leaves a trace here. A test can then tell how the base split blocks, flagged first
 * chunks, passed channels and counted resets.
 */
#pragma once

#include "processor/FxProcessor.h"
#include "processor/Parameters.h"

#include <BinaryData.h>

#include <vector>

/** A minimal effect on the processor base: multiplies by "gain", can report any
    latency, can emit a NaN, and records what the base hands it. It carries the
    shipped factory presets unless given a document of its own. */
class FixtureEffect : public quill::FxProcessor
{
public:
    /* The latency is only stored here; prepareEffect reports it, so it takes effect when the base
       prepares. */
    explicit FixtureEffect (int latencyToReport = 0, const juce::String& presetDocument = shippedPresets())
        : quill::FxProcessor (makeLayout(), "Fixture", 1.0, presetDocument), latency (latencyToReport)
    {
    }

    static juce::String shippedPresets()
    {
        int size = 0;
        const auto* data = BinaryData::getNamedResource ("presets_json", size);
        /* When the resource is absent, the effect gets an empty document. */
        return data != nullptr ? juce::String::fromUTF8 (data, size) : juce::String();
    }

    static juce::AudioProcessorValueTreeState::ParameterLayout makeLayout()
    {
        juce::AudioProcessorValueTreeState::ParameterLayout layout;
        /* Gain runs from 0 to 2 with a default of 1, so an untouched effect passes audio
           unchanged. */
        layout.add (quill::param::lin ("gain", "Gain", 0.0f, 2.0f, 1.0f, "x", 1));
        layout.add (quill::param::choice ("shape", "Shape", { "Sat", "Tube" }));
        layout.add (quill::param::toggle ("flag", "Flag"));
        return layout;
    }

    void prepareEffect (double, int maximumBlockSize) override
    {
        preparedBlockSize = maximumBlockSize;
        /* Reported on every prepare, so hosts see the value given to the constructor. */
        setLatencySamples (latency);
    }

    void processEffect (juce::AudioBuffer<float>& chunk) override
    {
        chunkSizes.push_back (chunk.getNumSamples());
        /* Each call adds one entry to all three vectors, so index k in each describes the same
           chunk. */
        firstChunks.push_back (isFirstChunk());
        channelCounts.push_back (chunk.getNumChannels());

        const auto gain = getValueTreeState().getRawParameterValue ("gain")->load();
        chunk.applyGain (gain);

        /* The NaN goes into channel 1 at most once, because the index resets to -1 afterwards. An
           index past this chunk's end leaves it pending for a later chunk. */
        if (nanAtSample >= 0 && nanAtSample < chunk.getNumSamples())
        {
            chunk.setSample (1, nanAtSample, std::nanf (""));
            nanAtSample = -1;
        }
    }

    void resetEffect() override { ++resets; }

    bool hasEditor() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }

    int latency;
    int preparedBlockSize = 0;
    /* -1 disables the NaN; a test sets a sample index to arm it. */
    int nanAtSample = -1;
    int resets = 0;
    std::vector<int> chunkSizes;
    std::vector<bool> firstChunks;
    std::vector<int> channelCounts;
};
