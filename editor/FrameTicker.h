#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace quill
{

/** Calls back on every frame of the window a component is shown in (its peer's vertical blank,
    which the framework runs for every window), so that the editor's periodic work rides a
    wake-up that happens anyway instead of a timer's own. Nothing while the component has no
    window. Message thread only. */
class FrameTicker : private juce::ComponentListener,
                    private juce::ComponentPeer::VBlankListener
{
public:
    FrameTicker (juce::Component& component, std::function<void()> onFrame);
    ~FrameTicker() override;

private:
    void componentParentHierarchyChanged (juce::Component&) override;

   #if JUCE_MAJOR_VERSION >= 8
    void onVBlank (double) override     { onFrame(); }
   #else
    void onVBlank() override            { onFrame(); }
   #endif

    void follow (juce::ComponentPeer* newPeer);

    juce::Component& component;
    std::function<void()> onFrame;
    juce::ComponentPeer* peer = nullptr;

    JUCE_DECLARE_NON_COPYABLE (FrameTicker)
};

} // namespace quill
