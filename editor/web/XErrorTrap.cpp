// The framework declares its X11 symbol table only on request.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "editor/web/XErrorTrap.h"

#include <mutex>
#include <set>

namespace quill::web::xerrors
{

namespace
{
    // Guards watched, previousHandler and installed; filterError takes it too whenever Xlib
    // delivers an error.
    std::mutex lock;
    // A multiset, so a window watched twice stays watched until it has been forgotten twice.
    std::multiset<unsigned long> watched;
    XErrorHandler previousHandler = nullptr;
    bool installed = false;

    int filterError (::Display* display, XErrorEvent* event)
    {
        {
            const std::lock_guard<std::mutex> guard (lock);

            // resourceid is the XID the failed request named; returning 0 swallows the error.
            if (watched.count (event->resourceid) > 0)
                return 0;
        }

        // Errors about other resources go to the handler that was replaced at install, or are
        // swallowed when there was none.
        return previousHandler != nullptr ? previousHandler (display, event) : 0;
    }

    ::Display* getDisplay()
    {
        if (auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating())
            return windowSystem->getDisplay();

        return nullptr;
    }
}

void watchWindow (unsigned long window)
{
    const std::lock_guard<std::mutex> guard (lock);
    watched.insert (window);

    if (! installed)
    {
        previousHandler = juce::X11Symbols::getInstance()->xSetErrorHandler (filterError);
        installed = true;
    }
}

void forgetWindow (unsigned long window)
{
    // Runs before taking the lock, because errors delivered during the sync call filterError,
    // which takes the same lock.
    sync();

    const std::lock_guard<std::mutex> guard (lock);

    if (const auto found = watched.find (window); found != watched.end())
        watched.erase (found);

    if (installed && watched.empty())
    {
        // Putting the old handler back returns whichever handler is installed now; if that is not
        // ours, theirs is restored and the filter stays installed.
        const auto current = juce::X11Symbols::getInstance()->xSetErrorHandler (previousHandler);

        // Someone installed a handler over ours and may chain to it: leave theirs in place.
        if (current != filterError)
            juce::X11Symbols::getInstance()->xSetErrorHandler (current);
        else
            installed = false;
    }
}

void sync()
{
    if (auto* display = getDisplay())
    {
        juce::XWindowSystemUtilities::ScopedXLock xLock;
        juce::X11Symbols::getInstance()->xSync (display, False);
    }
}

} // namespace quill::web::xerrors
