#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** One instance of a VST3 module, loaded through the framework's hosting as a DAW would. */
class LoadedPlugin
{
public:
    /** Loads the first effect of the bundle; on failure `error` says why. */
    static std::unique_ptr<LoadedPlugin> load (const juce::File& bundle, double sampleRate, int blockSize, juce::String& error);

    juce::AudioPluginInstance& instance()                { return *plugin; }
    const juce::PluginDescription& description() const   { return desc; }

    /** Finds a parameter by its string ID (matched through the VST3 ID hash) or display name. */
    juce::AudioProcessorParameter* findParameter (const juce::String& idOrName) const;

    /** Sets "id=value": the value is parameter text (units allowed), or "@x" for a normalised x. */
    bool applySetting (const juce::String& setting, juce::String& error);

    /** prepareToPlay, then lets the effect's restart requests (latency) reach the host side. */
    void prepare (double sampleRate, int blockSize);

    /** Runs the message loop for a while, so changes the effect made on the audio
        thread (a program change, say) reach the host's view of its parameters. */
    static void settle (int milliseconds = 150);

    /** Processes one block of silence, which carries parameter changes both ways. */
    static void runSilentBlock (juce::AudioPluginInstance& instance, int blockSize);

    /** The module's IComponent behind a loaded instance (as void*, so that this header
        needs no SDK headers); null for anything but a VST3 instance. */
    static void* componentOf (juce::AudioPluginInstance& instance);

    /** Stereo in and out (mono in when asked), the way a host enables the main buses. */
    bool configureBuses (bool monoInput);

    juce::AudioPluginFormatManager formats;

private:
    juce::PluginDescription desc;
    std::unique_ptr<juce::AudioPluginInstance> plugin;
};

/** The numeric VST3 parameter ID that the framework's wrapper derives from a string ID. */
juce::String vst3IdForParameterId (const juce::String& id);
