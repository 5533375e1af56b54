#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

namespace quill
{

/** The bypass switch as a 30 ms raised-cosine crossfade between the effect's output
    and its input delayed by the effect's latency. Owns the copy of each chunk's
    input and the two dry delay rings; all of it belongs to the audio thread, and is
    sized only by `prepare`. The ramp and the rings run on across chunks and blocks. */
class BypassCrossfade
{
public:
    BypassCrossfade();

    /** Sizes the dry copy for chunks of up to chunkSize samples and the rings for the
        latency, and stands at the given state with no ramp. */
    void prepare (double sampleRate, int chunkSize, int latency, bool bypassed);

    /** Unprepared again: the audio path passes audio through untouched. */
    void unprepare();

    bool isPrepared() const noexcept { return dryCopy.getNumSamples() > 0; }
    int getChunkSize() const noexcept { return dryCopy.getNumSamples(); }

    /** Silent rings, and the position jumps to the given state. */
    void reset (bool bypassed);

    /** The latency the dry signal is delayed by for this block: the one reported,
        never more than the rings were sized for. */
    void beginBlock (int reportedLatency) noexcept;

    /** Copies the input of the chunk that starts at `start` before the effect runs on it. */
    void keepDry (const juce::AudioBuffer<float>& buffer, int start, int numSamples) noexcept;

    /** Ramps towards the given state from wherever the position is, over the full ramp. */
    void moveTowards (bool bypassed) noexcept;

    /** Writes the chunk's dry input into the rings and mixes the delayed dry signal into
        the chunk by the ramp's weight. */
    void mixWithDry (juce::AudioBuffer<float>& chunk) noexcept;

private:
    void jumpTo (bool bypassed);

    juce::AudioBuffer<float> dryCopy;
    std::vector<std::vector<float>> dryDelay;
    int dryDelayWriteIndex = 0;
    int blockLatency = 0;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> bypassMix;
};

} // namespace quill
