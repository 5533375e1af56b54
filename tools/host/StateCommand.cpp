/*
 * Loads and configures the effect, lets pending parameter changes settle, then prints every
 * parameter and the current program as text or JSON. It also saves the state when one is
 * requested.
 */
#include "Commands.h"

bool saveStateIfAsked (juce::AudioPluginInstance& instance, const juce::File& file);
juce::var describeParameters (juce::AudioPluginInstance& instance);
void printParameters (const juce::var& parameters);

int runState (const HostOptions& options)
{
    auto plugin = loadConfigured (options);
    if (plugin == nullptr)
        return 1;

    auto& instance = plugin->instance();

    // One block lets parameter changes made through the host reach the effect.
    LoadedPlugin::runSilentBlock (instance, options.blockSize);
    // The default 150 ms of message loop lets changes the effect made during the block reach the
    // host-side parameter values read below.
    LoadedPlugin::settle();
    instance.releaseResources();

    const auto parameters = describeParameters (instance);

    if (options.json)
    {
        auto* result = new juce::DynamicObject();
        result->setProperty ("parameters", parameters);
        result->setProperty ("currentProgram", instance.getCurrentProgram());
        std::cout << juce::JSON::toString (juce::var (result)) << "\n";
    }
    else
    {
        printParameters (parameters);
        std::cout << "Current program: " << instance.getCurrentProgram() << "\n";
    }

    return saveStateIfAsked (instance, options.saveStateFile) ? 0 : 1;
}
