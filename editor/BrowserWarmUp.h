#pragma once

#include <juce_events/juce_events.h>

#include <atomic>

namespace quill
{

/** Has the editor's browser helper, and the web process behind it, start before the first
    editor of the process opens, so that this editor only embeds a view that is already up.
    It starts when an effect is first prepared, not when one is built (plug-in scanners build
    effects they never prepare), on the message thread, and only where there is a display.
    The helper waits for the first editor; whatever still waits when the last effect goes is
    closed with it. One per effect. */
class BrowserWarmUp : private juce::AsyncUpdater
{
public:
    BrowserWarmUp();
    ~BrowserWarmUp() override;

    /** From the effect's preparation, on whatever thread the host prepares on. The first
        time it posts one message to the message thread and returns; after that it only reads
        two flags. */
    void effectPrepared() noexcept;

private:
    void handleAsyncUpdate() override;

    std::atomic<bool> asked { false };

    static inline std::atomic<int> effects { 0 };
    static inline std::atomic<bool> tried { false };

    JUCE_DECLARE_NON_COPYABLE (BrowserWarmUp)
};

} // namespace quill
