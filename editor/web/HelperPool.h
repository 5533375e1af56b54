#pragma once

#include "editor/web/HelperProcess.h"

namespace quill::web
{

/** Keeps one started browser helper in reserve, so that the next page view of the
    process gets a helper whose GTK and WebKit are already up. The reserve lives
    until the framework shuts down. Message thread only. */
class HelperPool
{
public:
    /** A running helper for these arguments: the reserve when it matches and is
        still alive, else a new one. Nothing when no helper can be started. */
    static std::unique_ptr<HelperProcess> take (const juce::File& executable, const juce::StringArray& arguments,
                                                HelperProcess::Callbacks callbacks);

    /** Starts a reserve for these arguments unless a live one is already waiting. */
    static void prepare (const juce::File& executable, const juce::StringArray& arguments);

    /** Ends the reserve, if any. */
    static void release();
};

} // namespace quill::web
