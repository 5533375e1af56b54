/*
 * Every member holds the one mutex for its whole body, so a set of several entries, a replace from
 * a restored state and a write into a saved one each happen as a unit for readers on other
 * threads.
 */
#include "processor/SavedProperties.h"

namespace quill
{

bool SavedProperties::has (const juce::Identifier& name) const
{
    const std::lock_guard<std::mutex> guard (lock);
    return values.contains (name);
}

juce::var SavedProperties::get (const juce::Identifier& name, const juce::var& fallback) const
{
    const std::lock_guard<std::mutex> guard (lock);
    return values.getWithDefault (name, fallback);
}

void SavedProperties::set (std::initializer_list<Entry> entries)
{
    const std::lock_guard<std::mutex> guard (lock);

    for (const auto& [name, value] : entries)
        values.set (name, value);
}

void SavedProperties::replaceFrom (const juce::ValueTree& state, std::initializer_list<juce::Identifier> names)
{
    const std::lock_guard<std::mutex> guard (lock);

    for (const auto& name : names)
    {
        // A name the restored state lacks is removed here, so it reads as unset instead of keeping
        // its old value.
        if (const auto* value = state.getPropertyPointer (name))
            values.set (name, *value);
        else
            values.remove (name);
    }
}

void SavedProperties::writeInto (juce::ValueTree& state, std::initializer_list<juce::Identifier> names) const
{
    const std::lock_guard<std::mutex> guard (lock);

    // Names not held leave the state's property as it is.
    for (const auto& name : names)
        if (const auto* value = values.getVarPointer (name))
            state.setProperty (name, *value, nullptr);
}

} // namespace quill
