#pragma once

namespace testsupport
{
    /** Runs every message and window event that is ready on this, the message thread;
        false when nothing was ready. */
    bool dispatchReadyMessages();
}
