#include "Commands.h"

// Loads, prepares and then configures the effect, in the order a DAW does when a
// project opens: the effect runs before its state, program and settings arrive.
std::unique_ptr<LoadedPlugin> loadConfigured (const HostOptions& options)
{
    juce::String error;
    auto plugin = LoadedPlugin::load (options.bundle, options.sampleRate, options.blockSize, error);

    if (plugin == nullptr)
    {
        std::cerr << "tamberlin-host: " << error << "\n";
        return nullptr;
    }

    if (! plugin->configureBuses (options.monoInput))
    {
        std::cerr << "tamberlin-host: the effect refused the bus layout\n";
        return nullptr;
    }

    auto& instance = plugin->instance();
    instance.setNonRealtime (true);
    plugin->prepare (options.sampleRate, options.blockSize);

    if (options.loadStateFile != juce::File())
    {
        juce::MemoryBlock state;
        if (! options.loadStateFile.loadFileAsData (state))
        {
            std::cerr << "tamberlin-host: cannot read " << options.loadStateFile.getFullPathName() << "\n";
            return nullptr;
        }

        instance.setStateInformation (state.getData(), static_cast<int> (state.getSize()));
    }

    if (options.program >= 0)
    {
        instance.setCurrentProgram (options.program);

        // The framework's VST3 hosting does not take in the parameter values an
        // effect reports back after a program change: one block lets the effect
        // report them, and its own state then brings the host's view up to date.
        LoadedPlugin::runSilentBlock (instance, options.blockSize);
        LoadedPlugin::settle();

        juce::MemoryBlock state;
        instance.getStateInformation (state);
        instance.setStateInformation (state.getData(), static_cast<int> (state.getSize()));
    }

    for (const auto& setting : options.settings)
    {
        if (! plugin->applySetting (setting, error))
        {
            std::cerr << "tamberlin-host: " << error << "\n";
            return nullptr;
        }
    }

    // A hosted VST3 effect receives parameter changes with its next block:
    // one silent block delivers the settings before the reset below.
    if (! options.settings.isEmpty())
        LoadedPlugin::runSilentBlock (instance, options.blockSize);

    LoadedPlugin::settle();

    // Playback starts from a clean state that already has the settings, as when a
    // project opens: no bypass ramp or parameter glide at the start of a render.
    instance.reset();
    LoadedPlugin::settle (20);
    return plugin;
}

bool saveStateIfAsked (juce::AudioPluginInstance& instance, const juce::File& file)
{
    if (file == juce::File())
        return true;

    juce::MemoryBlock state;
    instance.getStateInformation (state);

    if (! file.replaceWithData (state.getData(), state.getSize()))
    {
        std::cerr << "tamberlin-host: cannot write " << file.getFullPathName() << "\n";
        return false;
    }

    return true;
}
