/*
 * Compares a new levels object with the last one passed, ignoring the "in" and "out" peaks. It is
 * news when either side is no object, when the count of other properties differs, or when any
 * other property is new or has another value.
 */
#include "editor/LevelsGate.h"

namespace quill
{

namespace
{
    // The peaks, which the page does not draw.
    bool isPeak (const juce::Identifier& name)
    {
        return name == juce::Identifier ("in") || name == juce::Identifier ("out");
    }

    int countShown (const juce::NamedValueSet& properties)
    {
        int count = 0;

        for (const auto& property : properties)
            count += isPeak (property.name) ? 0 : 1;

        return count;
    }
}

bool LevelsGate::isNews (const juce::var& levels) const
{
    auto* last = lastPassed.getDynamicObject();
    auto* now = levels.getDynamicObject();

    if (last == nullptr || now == nullptr)
        return true;

    const auto& before = last->getProperties();
    const auto& after = now->getProperties();

    // This catches removed properties, which the loop below cannot see: before {canUndo, preset,
    // x} and after {canUndo, preset} give 3 against 2.
    if (countShown (before) != countShown (after))
        return true;

    for (const auto& property : after)
        if (! isPeak (property.name) && (! before.contains (property.name) || before[property.name] != property.value))
            return true;

    return false;
}

void LevelsGate::passed (const juce::var& levels)
{
    lastPassed = levels;
}

void LevelsGate::forget()
{
    lastPassed = juce::var();
}

} // namespace quill
