/*
 * Hosts one VST3 effect the way a DAW would and provides the steps the commands need around it.
 * These are loading from a bundle, finding and setting parameters, choosing the main bus layout,
 * preparing, pumping the message loop and feeding silent blocks. A parameter can be addressed by
 * its string ID, matched through the same hash the framework's wrapper uses, or by its display
 * name.
 */
#include "LoadedPlugin.h"

juce::String vst3IdForParameterId (const juce::String& id)
{
    // The wrapper hashes the ID and clears the sign bit for hosts that dislike negative IDs.
    const auto hash = static_cast<juce::uint32> (id.hashCode()) & 0x7fffffffu;
    // The result is a decimal string between 0 and 2147483647, compared as text against the hosted
    // parameter IDs.
    return juce::String (hash);
}

std::unique_ptr<LoadedPlugin> LoadedPlugin::load (const juce::File& bundle, double sampleRate, int blockSize, juce::String& error)
{
    auto loaded = std::make_unique<LoadedPlugin>();
    // Only the VST3 format is registered, so any other kind of bundle yields no descriptions.
    loaded->formats.addFormat (new juce::VST3PluginFormat());

    juce::OwnedArray<juce::PluginDescription> found;
    for (auto* format : loaded->formats.getFormats())
        format->findAllTypesForFile (found, bundle.getFullPathName());

    if (found.isEmpty())
    {
        error = "no VST3 effect found in " + bundle.getFullPathName();
        return nullptr;
    }

    // When a bundle holds several effects, the first description found is used.
    loaded->desc = *found[0];
    // On failure createPluginInstance fills error, and the null return passes it on to the caller.
    loaded->plugin = loaded->formats.createPluginInstance (loaded->desc, sampleRate, blockSize, error);

    if (loaded->plugin == nullptr)
        return nullptr;

    return loaded;
}

juce::AudioProcessorParameter* LoadedPlugin::findParameter (const juce::String& idOrName) const
{
    const auto hashedId = vst3IdForParameterId (idOrName);

    // All parameters are searched by ID before any by name, so an ID match wins even if another
    // parameter's name equals the same text. The name pass ignores case, and the first hit
    // returns.
    for (auto* parameter : plugin->getParameters())
    {
        auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter);
        if (hosted != nullptr && hosted->getParameterID() == hashedId)
            return parameter;
    }

    for (auto* parameter : plugin->getParameters())
        if (parameter->getName (1024).equalsIgnoreCase (idOrName))
            return parameter;

    return nullptr;
}

bool LoadedPlugin::applySetting (const juce::String& setting, juce::String& error)
{
    const auto id = setting.upToFirstOccurrenceOf ("=", false, false).trim();
    const auto text = setting.fromFirstOccurrenceOf ("=", false, false).trim();

    // upToFirstOccurrenceOf returns the whole string when there is no "=", so the contains test is
    // what rejects a bare "gain". "=5" fails on the empty id.
    if (id.isEmpty() || ! setting.contains ("="))
    {
        error = "expected id=value, got \"" + setting + "\"";
        return false;
    }

    auto* parameter = findParameter (id);
    if (parameter == nullptr)
    {
        error = "no parameter \"" + id + "\"";
        return false;
    }

    // "mix=@0.25" sets 0.25 directly, while "gain=-6 dB" goes through the parameter's own text
    // parser. Either way the value is clamped, so "@2" becomes 1.0.
    const auto normalised = text.startsWith ("@") ? text.substring (1).getFloatValue()
                                                  : parameter->getValueForText (text);
    parameter->setValueNotifyingHost (juce::jlimit (0.0f, 1.0f, normalised));
    return true;
}

bool LoadedPlugin::configureBuses (bool monoInput)
{
    auto layout = plugin->getBusesLayout();

    // Only the first bus on each side is changed. An effect lacking either side cannot take this
    // layout, and setBusesLayout may still refuse it.
    if (layout.inputBuses.isEmpty() || layout.outputBuses.isEmpty())
        return false;

    layout.inputBuses.getReference (0) = monoInput ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    layout.outputBuses.getReference (0) = juce::AudioChannelSet::stereo();
    return plugin->setBusesLayout (layout);
}

void LoadedPlugin::prepare (double sampleRate, int blockSize)
{
    plugin->prepareToPlay (sampleRate, blockSize);

    // The wrapper announces a new latency asynchronously, as it would to a DAW.
    settle (20);
}

void* LoadedPlugin::componentOf (juce::AudioPluginInstance& instance)
{
    struct ComponentOf : juce::ExtensionsVisitor
    {
        void visitVST3Client (const VST3Client& client) override  { component = client.getIComponentPtr(); }
        Steinberg::Vst::IComponent* component = nullptr;
    };

    ComponentOf visitor;
    // The visitor records a component only for a VST3 client, so any other instance yields null.
    instance.getExtensions (visitor);
    return visitor.component;
}

void LoadedPlugin::settle (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

void LoadedPlugin::runSilentBlock (juce::AudioPluginInstance& instance, int blockSize)
{
    // The buffer has at least two channels, so an effect with a single output still gets a
    // stereo-sized block. The MIDI buffer stays empty.
    juce::AudioBuffer<float> buffer (juce::jmax (2, instance.getTotalNumOutputChannels()), blockSize);
    buffer.clear();
    juce::MidiBuffer midi;
    instance.processBlock (buffer, midi);
}
