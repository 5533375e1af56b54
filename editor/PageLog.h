#pragma once

#include <juce_core/juce_core.h>

namespace quill
{

/** The page's log file: one time-stamped line per message, CR LF line ends,
    UTF-8 without a byte-order mark. */
class PageLog
{
public:
    explicit PageLog (juce::File file);

    /** Appends one message. Each line goes out in a single append, so editors
        logging at once never overwrite each other; past the size limit the
        file is moved aside to "ui.log.1" and a new one started. Failures are ignored. */
    void append (const juce::String& message) const;

    /** The local time as ISO 8601 with milliseconds and offset, a space, the
        message with every lone line feed made CR LF, and a final CR LF. */
    static juce::String formatLine (juce::Time time, const juce::String& message);

    const juce::File& getFile() const noexcept { return file; }

    static constexpr juce::int64 maximumBytes = 4 * 1024 * 1024;

private:
    juce::File file;
};

} // namespace quill
