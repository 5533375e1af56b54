#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <fcntl.h>
#include <unistd.h>

// Where an editor's opening spends its time, for the bench (bench/editor_open.py): with
// QUILL_TRACE naming a file, the plug-in and the helper each append one line per step,
// "<monotonic microseconds> <process id> <step>". One clock for both sides of the socket;
// nothing at all without the variable.
namespace quill::web::trace
{

inline int traceFile()
{
    static const int file = []
    {
        const char* path = std::getenv ("QUILL_TRACE");
        return path != nullptr && *path != 0 ? ::open (path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644) : -1;
    }();

    return file;
}

inline void mark (const char* step)
{
    const auto file = traceFile();

    if (file < 0)
        return;

    timespec now {};
    ::clock_gettime (CLOCK_MONOTONIC, &now);

    char line[160];
    const auto length = std::snprintf (line, sizeof (line), "%lld %d %s\n",
                                       (long long) now.tv_sec * 1000000 + now.tv_nsec / 1000, (int) ::getpid(), step);

    // One write per line: O_APPEND keeps the two processes' lines whole.
    if (length > 0)
        [[maybe_unused]] const auto written = ::write (file, line, (std::size_t) std::min (length, (int) sizeof (line) - 1));
}

} // namespace quill::web::trace
