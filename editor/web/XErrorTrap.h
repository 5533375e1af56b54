#pragma once

// The browser's window belongs to the helper process. When the helper dies the
// X server destroys that window, and every later request about it (the embedding
// component resizing, focusing or releasing it) fails with BadWindow. A plug-in
// has no X error handler of its own, so Xlib's default one would end the host.
// While a window is watched, errors about it are swallowed; all others go on to
// whichever handler was there before.
namespace quill::web::xerrors
{

/** Starts ignoring X errors about this window; installs the filter with the first one. */
void watchWindow (unsigned long window);

/** Delivers the errors of every request made so far, then stops ignoring errors
    about this window; removes the filter with the last one. */
void forgetWindow (unsigned long window);

/** Waits until the X server has answered every request made so far, so that
    their errors arrive while the filter still applies. */
void sync();

} // namespace quill::web::xerrors
