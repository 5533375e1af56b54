#pragma once

/** A bare X server (Xvfb without a window manager) lacks the atoms that a
    desktop session defines. The framework looks them up without creating them
    and then makes requests with atom 0, which no process survives. This defines
    them on a connection kept open for the whole run (so the server does not
    reset and forget them); call it before the framework opens the display.
    Does nothing without a display or libX11. */
void defineWindowManagerAtoms();
