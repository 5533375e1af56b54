#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace quill
{

/** Stands in front of the framework's VST3 audio processor and hands it blocks no
    longer than the host prepared it for. The framework copies every block into
    buffers of the prepared size, so a host that sends a longer block (which the
    VST3 contract forbids, but some do) would write past them. A longer block is
    passed on in parts of the prepared size, on the host's audio thread, without
    allocating. */
class LongBlockCutter
{
public:
    LongBlockCutter();
    ~LongBlockCutter();

    /** Answers the framework's question for extra audio processor interfaces
        (`juce::VST3ClientExtensions::queryIAudioProcessor`): the audio processor
        interface itself is this cutter, in front of the framework's own. */
    int32_t query (juce::AudioProcessor& owner, const Steinberg::TUID iid, void** obj);

private:
    struct Front;
    std::unique_ptr<Front> front;

    JUCE_DECLARE_NON_COPYABLE (LongBlockCutter)
};

} // namespace quill
