#pragma once

#include <juce_core/juce_core.h>

namespace quill
{

/** Which "levels" events the page needs: one whenever something it shows has changed since
    the last event it got, and none while nothing has. What the page shows of them is the undo
    state, the preset serial and whatever the effect adds; it draws no meter, so the peaks
    alone never make an event (they still travel, as they are, in every event that goes). */
class LevelsGate
{
public:
    /** True when these levels show the page something new since the last ones it got. */
    bool isNews (const juce::var& levels) const;

    /** The page has got these levels. */
    void passed (const juce::var& levels);

    /** The page knows nothing yet (a page just loaded or started): the next levels are news. */
    void forget();

private:
    juce::var lastPassed;
};

} // namespace quill
