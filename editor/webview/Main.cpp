#include "editor/web/StartTrace.h"
#include "editor/webview/BrowserHelper.h"

#include <cstring>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace
{
    constexpr int channelDescriptor = 3;

    // A host's descriptors without close-on-exec arrive here too; none are ours to keep.
    void closeInheritedDescriptors()
    {
        if (::close_range (channelDescriptor + 1, ~0u, 0) == 0)
            return;

        const auto limit = ::sysconf (_SC_OPEN_MAX);

        for (int fd = channelDescriptor + 1; fd < (limit > 0 ? limit : 1024); ++fd)
            ::close (fd);
    }
}

int main (int argc, char** argv)
{
    closeInheritedDescriptors();
    quill::web::trace::mark ("helper main");

    // WebKit's own processes must not hold the plug-in's socket open.
    if (::fcntl (channelDescriptor, F_SETFD, FD_CLOEXEC) != 0)
        return 2;

    // The plug-in embeds an X window, whatever the desktop session prefers.
    g_setenv ("GDK_BACKEND", "x11", TRUE);
    gdk_set_allowed_backends ("x11");

    if (! gtk_init_check (&argc, &argv))
        return 2;

    quill::web::trace::mark ("helper gtk");

    std::string background;
    const char* backgroundOption = "--background=";

    for (int i = 1; i < argc; ++i)
        if (std::strncmp (argv[i], backgroundOption, std::strlen (backgroundOption)) == 0)
            background = argv[i] + std::strlen (backgroundOption);

    quill::webview::BrowserHelper helper (channelDescriptor, background);

    if (! helper.start())
        return 2;

    gtk_main();
    return helper.getExitCode();
}
