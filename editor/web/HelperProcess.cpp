/*
 * Launches a helper process and talks to it over a Unix socket pair. start spawns the helper with
 * its end of the socket as descriptor 3. The resulting object runs a reader thread that decodes
 * incoming frames into callbacks, and a writer thread that drains a queue of outgoing frames.
 * Frames and the closed state that arrive while no callback is set are held, and setCallbacks
 * replays them. Destruction queues quit, lets the queue drain, waits up to three seconds for exit,
 * then kills the helper; closeInBackground moves that blocking teardown onto a single reaper
 * thread.
 */
#include "editor/web/HelperProcess.h"
#include "editor/web/StartTrace.h"

#include <cerrno>
#include <chrono>
#include <csignal>

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

// Passed to posix_spawn, so the helper inherits the host's environment.
extern char** environ;

namespace quill::web
{

namespace
{
    constexpr int helperSocketDescriptor = 3;
    // drainTimeout bounds how long the destructor waits for queued frames to be written.
    // exitTimeout bounds the wait before SIGKILL.
    constexpr auto drainTimeout = std::chrono::milliseconds (1000);
    constexpr auto exitTimeout = std::chrono::seconds (3);

    // Loops because a single send may write only part of the buffer. Any error other than EINTR,
    // such as EPIPE from a closed helper, returns false.
    bool sendAll (int socket, const std::vector<std::uint8_t>& bytes)
    {
        std::size_t done = 0;

        while (done < bytes.size())
        {
            // MSG_NOSIGNAL: a dead helper must give EPIPE here, not SIGPIPE to the host.
            const auto sent = ::send (socket, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);

            if (sent < 0)
            {
                if (errno == EINTR)
                    continue;

                return false;
            }

            done += (std::size_t) sent;
        }

        return true;
    }

    /** One thread for the life of the module that ends helpers one after another. */
    class Reaper
    {
    public:
        // Function-local static, created on the first add and destroyed with the module's other
        // static objects.
        static Reaper& get()
        {
            static Reaper reaper;
            return reaper;
        }

        // Sets stopping under the lock, then wakes the thread and joins it. run still ends every
        // queued helper first, because it returns only once jobs is empty.
        ~Reaper()
        {
            {
                const std::lock_guard<std::mutex> guard (lock);
                stopping = true;
            }

            changed.notify_all();

            if (thread.joinable())
                thread.join();
        }

        void add (std::unique_ptr<HelperProcess> helper)
        {
            {
                const std::lock_guard<std::mutex> guard (lock);
                jobs.push_back (std::move (helper));

                // The thread starts lazily on the first job, under the lock, so two concurrent
                // adds start only one thread.
                if (! thread.joinable())
                    thread = std::thread ([this] { run(); });
            }

            changed.notify_all();
        }

    private:
        void run()
        {
            for (;;)
            {
                std::unique_ptr<HelperProcess> job;

                {
                    std::unique_lock<std::mutex> guard (lock);
                    // Wakes for a new job or for shutdown. Once stopping is set, the remaining
                    // jobs are still processed before returning.
                    changed.wait (guard, [this] { return stopping || ! jobs.empty(); });

                    if (jobs.empty())
                        return;

                    job = std::move (jobs.front());
                    jobs.pop_front();
                }

                // Runs the helper's blocking destructor here, off the caller's thread and outside
                // the lock, so add is not held up meanwhile.
                job.reset();
            }
        }

        std::mutex lock;
        std::condition_variable changed;
        std::deque<std::unique_ptr<HelperProcess>> jobs;
        bool stopping = false;
        std::thread thread;
    };
}

juce::File findHelperExecutable()
{
    // In a plug-in this is the module's own file, not the host's executable.
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile)
               .getSiblingFile ("tamberlin-webview");
}

//==============================================================================
std::unique_ptr<HelperProcess> HelperProcess::start (const juce::File& executable, const juce::StringArray& extraArguments,
                                                     Callbacks callbacks)
{
    if (! executable.existsAsFile())
        return {};

    int ends[2];

    // SOCK_CLOEXEC keeps both ends out of any other child the host spawns. The helper gets its end
    // only through the dup2 below, which clears the flag on the copy.
    if (::socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return {};

    const auto parentEnd = ends[0];
    auto childEnd = ends[1];

    // dup2 onto its own number would leave close-on-exec set.
    if (childEnd == helperSocketDescriptor)
    {
        // Moves the end to the lowest free number above 3. On failure, moved is -1 and the check
        // below gives up.
        const auto moved = ::fcntl (childEnd, F_DUPFD_CLOEXEC, helperSocketDescriptor + 1);
        ::close (childEnd);
        childEnd = moved;
    }

    if (childEnd < 0)
    {
        ::close (parentEnd);
        return {};
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_adddup2 (&actions, childEnd, helperSocketDescriptor);
    // Standard input is /dev/null, so the helper never reads the host's input. Standard output and
    // error are inherited.
    posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);

    // The host's blocked and ignored signals are no business of the helper's.
    sigset_t noSignals, everySignal;
    sigemptyset (&noSignals);
    sigfillset (&everySignal);
    // SIGKILL and SIGSTOP cannot have their actions changed, so they stay out of the set reset to
    // default.
    sigdelset (&everySignal, SIGKILL);
    sigdelset (&everySignal, SIGSTOP);

    posix_spawnattr_t attributes;
    posix_spawnattr_init (&attributes);
    posix_spawnattr_setsigmask (&attributes, &noSignals);
    posix_spawnattr_setsigdefault (&attributes, &everySignal);
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    const auto path = executable.getFullPathName().toStdString();
    // argv[0] is the full path, followed by the extra arguments. The pointers into texts stay
    // valid because texts is not resized after this.
    std::vector<std::string> texts { path };

    for (const auto& argument : extraArguments)
        texts.push_back (argument.toStdString());

    std::vector<char*> arguments;

    for (auto& text : texts)
        arguments.push_back (text.data());

    arguments.push_back (nullptr);
    pid_t processId = 0;
    const auto result = ::posix_spawn (&processId, path.c_str(), &actions, &attributes, arguments.data(), environ);

    // The parent's copy of the child end is then closed, so the helper's exit reaches the reader
    // as end of stream.
    posix_spawnattr_destroy (&attributes);
    posix_spawn_file_actions_destroy (&actions);
    ::close (childEnd);

    // posix_spawn returns an error number directly, rather than setting errno.
    if (result != 0)
    {
        ::close (parentEnd);
        return {};
    }

    trace::mark ("helper spawned");
    return std::unique_ptr<HelperProcess> (new HelperProcess (processId, parentEnd, std::move (callbacks)));
}

HelperProcess::HelperProcess (pid_t pid, int socketToUse, Callbacks callbacksToUse)
    : processId (pid), socket (socketToUse), callbacks (std::move (callbacksToUse))
{
    // Both threads start here, so callbacks may fire on the reader thread before start has
    // returned.
    reader = std::thread ([this] { readFrames(); });
    writer = std::thread ([this] { writeFrames(); });
}

HelperProcess::~HelperProcess()
{
    // quit is queued behind everything already waiting, so earlier frames are written first.
    send (wire::FrameWriter (wire::MessageType::quit).finish());

    {
        std::unique_lock<std::mutex> guard (queueLock);
        // Waits up to drainTimeout for an empty queue and no frame in flight. stopWriting then
        // makes send drop new frames and lets the writer return.
        queueChanged.wait_for (guard, drainTimeout, [this] { return queue.empty() && ! writing; });
        stopWriting = true;
    }

    queueChanged.notify_all();

    // The helper sees the end of its input; a send stuck on a hung helper
    // fails at the latest when waitForExit kills it.
    ::shutdown (socket, SHUT_WR);
    // Reaps the child, or kills it after exitTimeout.
    waitForExit();

    ::shutdown (socket, SHUT_RDWR);
    // Shutting down reading too makes the reader's blocked recv return, so both joins finish.
    writer.join();
    reader.join();
    ::close (socket);
}

void HelperProcess::send (std::vector<std::uint8_t> frame)
{
    {
        const std::lock_guard<std::mutex> guard (queueLock);

        // Once teardown has begun or a write has failed, frames are dropped silently.
        if (stopWriting)
            return;

        queue.push_back (std::move (frame));
    }

    queueChanged.notify_all();
}

void HelperProcess::setCallbacks (Callbacks newCallbacks)
{
    const std::lock_guard<std::mutex> guard (callbacksLock);
    callbacks = std::move (newCallbacks);

    // Held frames are replayed in arrival order under the lock, so deliver cannot interleave with
    // them. If the new callbacks have no frameReceived, the held frames are discarded.
    for (auto& frame : heldFrames)
        if (callbacks.frameReceived != nullptr)
            callbacks.frameReceived (std::move (frame));

    heldFrames.clear();

    // A helper that closed while no closed callback was set reports this to the new callbacks at
    // once.
    if (closed && callbacks.closed != nullptr)
        callbacks.closed();
}

bool HelperProcess::isRunning() const
{
    const std::lock_guard<std::mutex> guard (callbacksLock);
    return ! closed;
}

// Callbacks run on the reader thread with callbacksLock held. They must therefore not call
// setCallbacks or isRunning on this object, because std::mutex is not recursive.
void HelperProcess::deliver (wire::Frame frame)
{
    const std::lock_guard<std::mutex> guard (callbacksLock);

    if (callbacks.frameReceived != nullptr)
        callbacks.frameReceived (std::move (frame));
    else
        heldFrames.push_back (std::move (frame));
}

void HelperProcess::deliverClosed()
{
    const std::lock_guard<std::mutex> guard (callbacksLock);
    closed = true;

    if (callbacks.closed != nullptr)
        callbacks.closed();
}

void HelperProcess::closeInBackground (std::unique_ptr<HelperProcess> helper)
{
    if (helper != nullptr)
        Reaper::get().add (std::move (helper));
}

void HelperProcess::readFrames()
{
    wire::FrameDecoder decoder;
    // Reads up to 64 kB at a time. The decoder reassembles frames that are split across reads.
    std::vector<std::uint8_t> buffer (65536);

    for (;;)
    {
        const auto received = ::recv (socket, buffer.data(), buffer.size(), 0);

        if (received < 0 && errno == EINTR)
            continue;

        // Zero means end of stream, from the helper closing or from the destructor's shutdown. A
        // negative value other than EINTR is an error.
        if (received <= 0)
            break;

        decoder.feed (buffer.data(), (std::size_t) received);

        while (auto frame = decoder.next())
            deliver (std::move (*frame));

        // After a bad length prefix, no later byte can be framed, so reading stops and the helper
        // counts as closed.
        if (decoder.isCorrupt())
            break;
    }

    // Reached on every exit from the loop, so closed is always set and reported.
    deliverClosed();
}

void HelperProcess::writeFrames()
{
    for (;;)
    {
        std::vector<std::uint8_t> frame;

        {
            std::unique_lock<std::mutex> guard (queueLock);
            // Frames queued before stopWriting are still written, since the writer returns only
            // when the queue is empty.
            queueChanged.wait (guard, [this] { return stopWriting || ! queue.empty(); });

            if (queue.empty())
                return;

            frame = std::move (queue.front());
            queue.pop_front();
            // Lets the destructor's wait tell a frame in flight apart from an idle writer, even
            // when the queue is empty.
            writing = true;
        }

        // Runs outside the lock, so send can keep queueing during a long write.
        const auto sent = sendAll (socket, frame);

        {
            const std::lock_guard<std::mutex> guard (queueLock);
            writing = false;

            // The helper has gone: nothing queued can reach it any more.
            if (! sent)
            {
                queue.clear();
                stopWriting = true;
            }
        }

        queueChanged.notify_all();
    }
}

void HelperProcess::waitForExit()
{
    const auto deadline = std::chrono::steady_clock::now() + exitTimeout;

    for (;;)
    {
        int status = 0;
        // WNOHANG polls every 10 ms instead of blocking, so the deadline can be enforced.
        const auto result = ::waitpid (processId, &status, WNOHANG);

        if (result < 0 && errno == EINTR)
            continue;

        // Gone, or already reaped by a host that reaps every child itself.
        if (result != 0)
            return;

        if (std::chrono::steady_clock::now() >= deadline)
        {
            ::kill (processId, SIGKILL);

            // A blocking wait after SIGKILL reaps the killed child.
            while (::waitpid (processId, &status, 0) < 0 && errno == EINTR)
            {}

            return;
        }

        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
}

} // namespace quill::web
