#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

namespace quill
{

/** A preset: its name (for a factory preset also its host program name, for a
    user preset its file name), the group the page shows it under, and its value set. */
struct Preset
{
    juce::String name;
    juce::String category;
    juce::NamedValueSet values;
};

/** Where presets come from: the factory presets and the keep list, read once from
    the document the effect carries, and the user presets, one JSON file each in the
    user's Music folder, read afresh on every request. Knows nothing of parameters:
    value sets pass through it as they are. */
class PresetStore
{
public:
    explicit PresetStore (juce::String pluginName);

    /** Reads the factory document: "keep" adds to the keep list, "presets" to the factory presets. */
    void loadFactoryPresets (const juce::String& json);

    const std::vector<Preset>& getFactoryPresets() const noexcept { return factoryPresets; }
    int findFactoryPreset (const juce::String& name) const;

    /** The name a missing current preset reads as: the first factory preset's, or "Default". */
    juce::String firstFactoryName() const;

    /** Parameter IDs that presets never change; "bypass" first. */
    const juce::StringArray& getKeepIds() const noexcept { return keepIds; }

    juce::File getUserPresetFolder() const;
    std::vector<Preset> listUserPresets() const;

    /** The last user preset of exactly that name in the sorted list. */
    std::optional<Preset> findUserPreset (const juce::String& name) const;

    /** Writes the value set as the user preset of that name (cleaned so that it stays a
        plain file of the folder); the name it was saved under, or "" when it could not
        be, and then the old file is kept. */
    juce::String writeUserPreset (const juce::String& name, const juce::var& values) const;

    /** False when no such file was there or it could not be removed. */
    bool deleteUserPreset (const juce::String& name) const;

private:
    juce::String pluginName;
    std::vector<Preset> factoryPresets;
    juce::StringArray keepIds { "bypass" };
};

} // namespace quill
