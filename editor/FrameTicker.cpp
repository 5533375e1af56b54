#include "editor/FrameTicker.h"

namespace quill
{

FrameTicker::FrameTicker (juce::Component& componentToFollow, std::function<void()> callback)
    : component (componentToFollow), onFrame (std::move (callback))
{
    component.addComponentListener (this);
    follow (component.getPeer());
}

FrameTicker::~FrameTicker()
{
    component.removeComponentListener (this);
    follow (nullptr);
}

void FrameTicker::componentParentHierarchyChanged (juce::Component&)
{
    follow (component.getPeer());
}

void FrameTicker::follow (juce::ComponentPeer* newPeer)
{
    // A window taken off the desktop has deleted its peer, and our place in it, already; a new
    // peer may sit where it was, so this never trusts an address it has seen before.
    if (peer != nullptr && juce::ComponentPeer::isValidPeer (peer))
        peer->removeVBlankListener (this);

    peer = newPeer;

    if (peer != nullptr)
        peer->addVBlankListener (this);
}

} // namespace quill
