#pragma once

#include "editor/web/Framing.h"

#include <juce_core/juce_core.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include <sys/types.h>

namespace quill::web
{

/** The browser helper executable shipped beside the module (in the bundle's
    Contents/x86_64-linux/), found from the module's own location. */
juce::File findHelperExecutable();

//==============================================================================
/** The browser helper as a child process and the socket to it. The helper gets
    its end as descriptor 3. Frames are read and written on two threads of this
    object, so sending never waits for the helper. */
class HelperProcess
{
public:
    struct Callbacks
    {
        /** Each complete frame, on the reader thread. */
        std::function<void (wire::Frame)> frameReceived;

        /** Once, on the reader thread, when the helper closed its end or died. */
        std::function<void()> closed;
    };

    /** Starts the helper; nothing when it cannot be started. Without callbacks, what the
        helper says is held until setCallbacks hands it on. */
    static std::unique_ptr<HelperProcess> start (const juce::File& executable, const juce::StringArray& arguments,
                                                 Callbacks callbacks);

    /** Gives a helper started without callbacks (a spare) to its user: the frames held so
        far, and the end when it has already come, are handed on at once, on this thread. */
    void setCallbacks (Callbacks callbacks);

    /** False once the helper has closed its end or died. */
    bool isRunning() const;

    /** Asks the helper to quit and waits for it, killing it when it does not go
        within a few seconds. Use closeInBackground from the message thread. */
    ~HelperProcess();

    /** Queues a whole frame (FrameWriter::finish); any thread. */
    void send (std::vector<std::uint8_t> frame);

    pid_t getProcessId() const noexcept { return processId; }

    /** Hands the helper to a background thread that ends and reaps it, so that
        closing an editor never waits for another process. */
    static void closeInBackground (std::unique_ptr<HelperProcess> helper);

private:
    HelperProcess (pid_t processId, int socket, Callbacks callbacks);

    void readFrames();
    void writeFrames();
    void waitForExit();

    void deliver (wire::Frame frame);
    void deliverClosed();

    const pid_t processId;
    const int socket;

    mutable std::mutex callbacksLock;
    Callbacks callbacks;
    std::vector<wire::Frame> heldFrames;
    bool closed = false;

    std::mutex queueLock;
    std::condition_variable queueChanged;
    std::deque<std::vector<std::uint8_t>> queue;
    bool stopWriting = false, writing = false;

    std::thread reader, writer;

    JUCE_DECLARE_NON_COPYABLE (HelperProcess)
};

} // namespace quill::web
