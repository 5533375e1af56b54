#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <initializer_list>
#include <mutex>
#include <utility>

namespace quill
{

/** The properties a saved state carries beside the parameters (the current preset,
    the page's UI state, the editor's width). They are kept here rather than in the
    state tree: the page and a host's own thread change them, and the tree may only be
    written where the framework's parameter timer writes it. Saving writes them into
    the copy of the tree; a restore takes them from the restored one. */
class SavedProperties
{
public:
    using Entry = std::pair<juce::Identifier, juce::var>;

    bool has (const juce::Identifier& name) const;
    juce::var get (const juce::Identifier& name, const juce::var& fallback = {}) const;

    /** Sets all of them at once, so no reader sees half of the change. */
    void set (std::initializer_list<Entry> entries);

    /** Exactly the named properties of the state: those it lacks are gone here too. */
    void replaceFrom (const juce::ValueTree& state, std::initializer_list<juce::Identifier> names);

    /** Those of the named properties that are held, in the order named, set on the
        state without undo. */
    void writeInto (juce::ValueTree& state, std::initializer_list<juce::Identifier> names) const;

private:
    mutable std::mutex lock;
    juce::NamedValueSet values;
};

} // namespace quill
