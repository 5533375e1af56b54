// The framework declares its X11 symbol table only on request.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "editor/web/XWindows.h"

namespace quill::web::xwindows
{

namespace
{
    ::Display* getDisplay()
    {
        if (auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating())
            return windowSystem->getDisplay();

        return nullptr;
    }
}

bool isOnScreen (juce::Component& component)
{
    if (! component.isShowing())
        return false;

    auto* peer = component.getPeer();
    auto* display = getDisplay();

    if (peer == nullptr || display == nullptr)
        return false;

    // A host that unmaps its own window, or one above ours, leaves our window mapped
    // but not viewable, and the framework is not told.
    XWindowAttributes attributes {};
    juce::XWindowSystemUtilities::ScopedXLock xLock;

    if (juce::X11Symbols::getInstance()->xGetWindowAttributes (display, (::Window) peer->getNativeHandle(), &attributes) == 0)
        return false;

    return attributes.map_state == IsViewable;
}

void resizeWindow (unsigned long window, int width, int height)
{
    if (auto* display = getDisplay(); display != nullptr && window != 0)
    {
        juce::XWindowSystemUtilities::ScopedXLock xLock;
        juce::X11Symbols::getInstance()->xResizeWindow (display, (::Window) window,
                                                        (unsigned int) juce::jmax (1, width),
                                                        (unsigned int) juce::jmax (1, height));
        juce::X11Symbols::getInstance()->xFlush (display);
    }
}

} // namespace quill::web::xwindows
