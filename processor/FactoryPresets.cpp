/*
 * Reads factory presets and keep ids from a JSON document and finds presets by name. It also
 * stores the current preset's kind and name under a mutex that both the readers and the writer
 * take.
 */
#include "processor/FxProcessor.h"

namespace quill
{

void FxProcessor::loadFactoryPresets (const juce::String& json)
{
    const auto document = juce::JSON::parse (json);

    // A missing or non-array property is skipped, and each id is added only once.
    if (const auto* keep = document.getProperty ("keep", {}).getArray())
        for (const auto& id : *keep)
            keepIds.addIfNotAlreadyThere (id.toString());

    if (const auto* presets = document.getProperty ("presets", {}).getArray())
        for (const auto& entry : *presets)
            factoryPresets.push_back ({ entry.getProperty ("name", {}).toString(),
                                        entry.getProperty ("category", {}).toString(),
                                        valuesFromVar (entry.getProperty ("values", {})) });
}

int FxProcessor::findFactoryPreset (const juce::String& name) const
{
    for (size_t i = 0; i < factoryPresets.size(); ++i)
        if (factoryPresets[i].name == name)
            return static_cast<int> (i);

    // When names repeat, the first match wins; -1 means no preset has that name.
    return -1;
}

juce::String FxProcessor::getPresetKind() const
{
    const std::lock_guard<std::mutex> lock (presetInfoLock);
    return presetKind;
}

juce::String FxProcessor::getPresetName() const
{
    const std::lock_guard<std::mutex> lock (presetInfoLock);

    if (presetName.has_value())
        return *presetName;

    // With no name stored, this falls back to the first factory preset's name, or to "Default"
    // when there are none.
    return factoryPresets.empty() ? juce::String ("Default") : factoryPresets.front().name;
}

void FxProcessor::setPresetInfo (const juce::String& kind, const juce::String& name)
{
    storePresetInfo (kind, name);
    // The serial moves only after the new info is stored.
    ++presetSerial;
}

void FxProcessor::storePresetInfo (const juce::String& kind, std::optional<juce::String> name)
{
    const std::lock_guard<std::mutex> lock (presetInfoLock);
    presetKind = kind;
    presetName = std::move (name);
}

} // namespace quill
