#include "MessagePump.h"

#include <juce_events/juce_events.h>

// The host run loop's side of the event loop; JUCE 8 renamed the header.
#if __has_include (<juce_events/native/juce_EventLoopInternal_linux.h>)
 #include <juce_events/native/juce_EventLoopInternal_linux.h>
#else
 #include <juce_events/native/juce_linux_EventLoopInternal.h>
#endif

#include <poll.h>

#include <vector>

namespace testsupport
{
    // The tests step the framework's event loop the way a Linux VST3 host's run loop
    // drives a module: poll the descriptors the framework registered (its message
    // queue, the X connection) and hand each ready one back to it.
    bool dispatchReadyMessages()
    {
        const auto descriptors = juce::LinuxEventLoopInternal::getRegisteredFds();

        std::vector<pollfd> ready;
        ready.reserve (descriptors.size());

        for (auto fd : descriptors)
            ready.push_back ({ fd, POLLIN, 0 });

        if (ready.empty() || ::poll (ready.data(), (nfds_t) ready.size(), 0) <= 0)
            return false;

        auto dispatched = false;

        for (const auto& p : ready)
        {
            if (p.revents != 0)
            {
                juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (p.fd);
                dispatched = true;
            }
        }

        return dispatched;
    }
}
