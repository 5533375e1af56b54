#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>

namespace quill::stateDocument
{

/** The host's blob for a state tree: the framework's binary XML of it. */
void write (const juce::ValueTree& state, juce::MemoryBlock& destData);

/** The state tree in a host's blob, cleaned so that no parameter gets a value that is
    not a finite number inside its range; nothing when the blob is cut short, is no
    binary XML, or its root is not of the tree's type. */
std::optional<juce::ValueTree> read (const void* data, int sizeInBytes, juce::AudioProcessorValueTreeState& parameters);

} // namespace quill::stateDocument
