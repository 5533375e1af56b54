#pragma once

#include "editor/web/HelperProcess.h"

namespace quill::web
{

/** Keeps the helper of the last page view that went, for the next view of the process, with
    its page still loaded and out of sight: a view that would load that very page from the same
    state shows it as it is, any other view loads its page in it, skipping the helper's start.
    Before the first view of the process, a helper started early may wait in its place.
    One helper at most waits; it lives until it is taken or released, or the framework shuts
    down. Message thread only. */
class HelperPool
{
public:
    struct Taken
    {
        std::unique_ptr<HelperProcess> helper;
        unsigned long window = 0;   // a helper used before: the window it said it shows in
        bool pageKept = false;      // it shows the page asked for, as its last view left it
    };

    /** A running helper for a view about to show the page at url, made from the state that
        stamp names (empty: none that a kept page could match): the waiting one when it was
        started with these arguments and is alive, else a new one; nothing when no helper can
        be started. The callbacks are the helper's from now on. */
    static Taken take (const juce::File& executable, const juce::StringArray& arguments,
                       const juce::String& url, const juce::String& stamp, HelperProcess::Callbacks callbacks);

    /** Keeps the helper of a view that goes, whose page was on screen, in place of whatever
        waited before. Until it is taken, nothing it says is passed on. */
    static void keep (std::unique_ptr<HelperProcess> helper, unsigned long window, const juce::String& url,
                      const juce::String& stamp, const juce::File& executable, const juce::StringArray& arguments);

    /** Starts a helper for the first view of the process, to wait for it with its web process
        up: once per process at most, and not once a view has had a helper. */
    static void startEarly (const juce::File& executable, const juce::StringArray& arguments);

    /** True while a helper started early waits for its first view. */
    static bool hasEarlyHelper();

    /** Ends whatever waits. */
    static void release();
};

} // namespace quill::web
