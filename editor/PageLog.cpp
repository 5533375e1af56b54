/*
 * Writes time-stamped lines to a log file and moves the file aside once it grows past the size
 * limit. formatLine builds each line, and append creates the folder, opens the file, writes and
 * closes it for every message.
 */
#include "editor/PageLog.h"

#include <fcntl.h>
#include <unistd.h>

namespace quill
{

PageLog::PageLog (juce::File logFile) : file (std::move (logFile)) {}

juce::String PageLog::formatLine (juce::Time time, const juce::String& message)
{
    const auto text = time.toISO8601 (true) + " " + message + "\n";

    juce::String line;
    line.preallocateBytes (text.getNumBytesAsUTF8() + 8);
    juce::juce_wchar previous = 0;

    for (auto c : text)
    {
        // A CR already before the LF is left alone, so "a\r\nb" stays as it is while "a\nb"
        // becomes "a\r\nb".
        if (c == '\n' && previous != '\r')
            line += '\r';

        line += c;
        previous = c;
    }

    return line;
}

void PageLog::append (const juce::String& message) const
{
    file.getParentDirectory().createDirectory();

    if (file.getSize() > maximumBytes)
        file.moveFileTo (file.withFileExtension ("log.1"));

    const auto line = formatLine (juce::Time::getCurrentTime(), message);
    const auto* bytes = line.toRawUTF8();
    const auto size = line.getNumBytesAsUTF8();

    // O_APPEND makes the kernel put each write at the current end, atomically.
    const auto fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;

    // Loops over short writes; an error or a zero-byte write stops the loop and the rest of the
    // line is dropped.
    for (size_t written = 0; written < size;)
    {
        const auto result = ::write (fd, bytes + written, size - written);
        if (result <= 0)
            break;
        written += static_cast<size_t> (result);
    }

    ::close (fd);
}

} // namespace quill
