/*
 * Loads libX11 at run time and looks up XOpenDisplay and XInternAtoms by name, so the host does
 * not link against it. It opens the default display and interns the listed atoms with
 * only-if-exists set to 0, so the server creates any that are missing. Every failure returns
 * quietly.
 */
#include "BareDisplay.h"

#include <dlfcn.h>

void defineWindowManagerAtoms()
{
    using OpenDisplay = void* (*) (const char*);
    using InternAtoms = int (*) (void*, char**, int, int, unsigned long*);

    // The handle is never closed, so the library stays loaded for the rest of the run.
    auto* x11 = ::dlopen ("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (x11 == nullptr)
        return;

    const auto openDisplay = reinterpret_cast<OpenDisplay> (::dlsym (x11, "XOpenDisplay"));
    const auto internAtoms = reinterpret_cast<InternAtoms> (::dlsym (x11, "XInternAtoms"));
    // A null name makes Xlib take the display from the DISPLAY environment variable.
    auto* display = openDisplay != nullptr ? openDisplay (nullptr) : nullptr;

    if (display == nullptr || internAtoms == nullptr)
        return;

    const char* names[] = { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "WM_CHANGE_STATE", "WM_STATE",
                            "_NET_WM_PING", "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_COMBO",
                            "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN", "_NET_WM_STATE_FULLSCREEN", "_NET_FRAME_EXTENTS",
                            "_NET_WORKAREA", "_NET_WM_ALLOWED_ACTIONS", "_NET_WM_ACTION_RESIZE", "_NET_WM_ACTION_FULLSCREEN",
                            "_NET_WM_ACTION_MINIMIZE", "_NET_WM_ACTION_CLOSE", "_MOTIF_WM_HINTS", "_WIN_HINTS",
                            "KWM_WIN_DECORATION", "_KDE_NET_WM_WINDOW_TYPE_OVERRIDE" };
    constexpr int count = (int) (sizeof (names) / sizeof (names[0]));
    // Receives the atom values, which go unused: only their creation on the server matters.
    unsigned long atoms[count] = {};

    // The connection is deliberately never closed.
    internAtoms (display, const_cast<char**> (names), count, 0, atoms);
}
