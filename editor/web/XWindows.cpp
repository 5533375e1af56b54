// The framework declares its X11 symbol table only on request.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "editor/web/XWindows.h"

#include <cstdlib>

#include <dlfcn.h>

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

bool hasDisplay()
{
    // Without DISPLAY the framework would only fail to connect, and say so on the host's output.
    if (const auto* name = std::getenv ("DISPLAY"); name == nullptr || *name == 0)
        return false;

    if (auto* windowSystem = juce::XWindowSystem::getInstance())
        return windowSystem->getDisplay() != nullptr;

    return false;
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

void fillBackground (unsigned long window, juce::Colour colour)
{
    // Not in the framework's table of X functions: taken from the library it has loaded.
    using SetBackground = int (*) (::Display*, ::Window, unsigned long);
    using Clear = int (*) (::Display*, ::Window);

    static const auto functions = []
    {
        auto* x11 = ::dlopen ("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
        return std::pair<SetBackground, Clear> (x11 != nullptr ? reinterpret_cast<SetBackground> (::dlsym (x11, "XSetWindowBackground")) : nullptr,
                                                x11 != nullptr ? reinterpret_cast<Clear> (::dlsym (x11, "XClearWindow")) : nullptr);
    }();

    auto* display = getDisplay();

    if (display == nullptr || window == 0 || functions.first == nullptr || functions.second == nullptr)
        return;

    juce::XWindowSystemUtilities::ScopedXLock xLock;
    XWindowAttributes attributes {};

    if (juce::X11Symbols::getInstance()->xGetWindowAttributes (display, (::Window) window, &attributes) == 0)
        return;

    // A pixel of a true-colour window is its red, green and blue; a window with an alpha
    // channel takes that in the top byte.
    const auto rgb = (unsigned long) (colour.getARGB() & 0xffffffu);
    functions.first (display, (::Window) window, attributes.depth == 32 ? rgb | 0xff000000ul : rgb);
    functions.second (display, (::Window) window);
    juce::X11Symbols::getInstance()->xFlush (display);
}

} // namespace quill::web::xwindows
