#include "processor/FxProcessor.h"

namespace quill
{

void FxProcessor::loadFactoryPresets (const juce::String& json)
{
    const auto document = juce::JSON::parse (json);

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

    return -1;
}

juce::String FxProcessor::getPresetKind() const
{
    const std::lock_guard<std::recursive_mutex> tree (stateTreeLock);
    return apvts.state.getProperty ("presetKind", "factory").toString();
}

juce::String FxProcessor::getPresetName() const
{
    const auto fallback = factoryPresets.empty() ? juce::String ("Default") : factoryPresets.front().name;
    const std::lock_guard<std::recursive_mutex> tree (stateTreeLock);
    return apvts.state.getProperty ("presetName", fallback).toString();
}

void FxProcessor::setPresetInfo (const juce::String& kind, const juce::String& name)
{
    {
        const std::lock_guard<std::recursive_mutex> tree (stateTreeLock);
        apvts.state.setProperty ("presetKind", kind, nullptr);
        apvts.state.setProperty ("presetName", name, nullptr);
    }

    ++presetSerial;
}

} // namespace quill
