/*
 * Runs the thread-safety group: one thread processes a looping test signal without pause while the
 * message thread changes parameters and programs, restores and saves state, and opens and closes
 * the editor. Afterwards it checks that a restored state still saves back identically. AudioThread
 * owns the processing loop and keeps the first bad block it hears. waitForAudio lets the message
 * thread continue only after that loop has moved on, so each burst of work overlaps real
 * processing. prepareDisplay must run before the session loads, so that Xlib is thread-aware and X
 * errors are counted rather than ending the process.
 */
#include "BareDisplay.h"
#include "Validation.h"

#include <atomic>
#include <dlfcn.h>
#include <mutex>
#include <thread>

namespace validation
{

namespace
{
    // Samples per block that the audio thread processes. It is also passed to prepare as the
    // maximum block size, so the two agree.
    constexpr int audioBlock = 256;

    /** Processes continuously on its own thread, as a host's audio thread does, and
        keeps the first problem it hears. */
    class AudioThread
    {
    public:
        // The signal is one second long (sampleRate samples, 48000 after the prepare in
        // checkThreads) and is filled before the thread starts, so run only ever reads it.
        AudioThread (Session& s, juce::uint32 seed)
            : session (s), signal (2, static_cast<int> (s.sampleRate))
        {
            juce::Random random (seed);
            fillTestSignal (signal, random, s.sampleRate);
            thread = std::thread ([this] { run(); });
        }

        // Joining here means the thread never outlives the Session it holds by reference.
        ~AudioThread()
        {
            stop();
        }

        // The loop ends after its current block. A second call does nothing, because the thread is
        // no longer joinable after the first join.
        void stop()
        {
            keepGoing = false;

            if (thread.joinable())
                thread.join();
        }

        // Read from the message thread while run increments it, hence atomic.
        juce::int64 blocks() const          { return processed.load(); }

        // Locks because run may be writing firstProblem at the same moment.
        juce::String problem()
        {
            const std::lock_guard<std::mutex> lock (problemLock);
            return firstProblem;
        }

    private:
        void run()
        {
            juce::AudioBuffer<float> block (2, audioBlock);
            int position = 0;

            while (keepGoing)
            {
                // Copies the next block from the looping signal, and the per-sample modulo wraps
                // inside a block: at position 47872 of 48000 samples, samples 128 onward come from
                // the start.
                for (int channel = 0; channel < 2; ++channel)
                    for (int i = 0; i < audioBlock; ++i)
                        block.setSample (channel, i, signal.getSample (channel, (position + i) % signal.getNumSamples()));

                position = (position + audioBlock) % signal.getNumSamples();
                // Processed in place as a single block of audioBlock samples.
                session.process (block, { audioBlock });

                // A sample that is non-finite, subnormal or beyond 100 counts as a problem. Only
                // the first is kept, tagged with the index of the block it appeared in.
                if (const auto bad = findBadSample (block, 0, audioBlock, 100.0f); bad.isNotEmpty())
                {
                    const std::lock_guard<std::mutex> lock (problemLock);
                    if (firstProblem.isEmpty())
                        firstProblem = "block " + juce::String (processed.load()) + ": " + bad;
                }

                // Incremented after the check, so waitForAudio counts a block only once it has
                // been processed and inspected.
                ++processed;
            }
        }

        Session& session;
        juce::AudioBuffer<float> signal;
        std::atomic<bool> keepGoing { true };
        std::atomic<juce::int64> processed { 0 };
        std::mutex problemLock;
        juce::String firstProblem;
        std::thread thread;
    };

    // An empty or unset DISPLAY means there is no X server to open the editor on.
    bool hasDisplay()
    {
        return juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty();
    }

    // Xlib's own error handler ends the process at the first error, and nobody
    // installs another here: the framework does so only in a standalone
    // application, which neither this host nor the module is. Count them instead.
    struct XErrorEvent
    {
        // countXError reads errorCode and requestCode through this layout, so these fields must
        // keep this order and these types.
        int type;
        void* display;
        unsigned long resourceId, serial;
        unsigned char errorCode, requestCode, minorCode;
    };

    // Written from whichever thread Xlib reports an error on, hence atomic. firstXError packs the
    // first error as errorCode * 256 + requestCode.
    std::atomic<int> xErrors { 0 };
    std::atomic<int> firstXError { 0 };

    int countXError (void*, XErrorEvent* event)
    {
        // Only the first error is packed, e.g. errorCode 3 and requestCode 20 store 788. Returning
        // here, instead of exiting, lets the run go on.
        if (xErrors++ == 0)
            firstXError = event->errorCode * 256 + event->requestCode;

        return 0;
    }

    /** What a desktop and a host application provide before any window: the window
        manager's atoms, Xlib made safe for threads, and an error handler. */
    void prepareDisplay()
    {
        if (! hasDisplay())
            return;

        // RTLD_GLOBAL makes these symbols available to libraries loaded afterwards. Without libX11
        // nothing is prepared and X errors keep their default handling.
        auto* x11 = dlopen ("libX11.so.6", RTLD_NOW | RTLD_GLOBAL);
        if (x11 == nullptr)
            return;

        // Before any other call into Xlib.
        using InitThreads = int (*)();
        if (auto initThreads = reinterpret_cast<InitThreads> (dlsym (x11, "XInitThreads")))
            initThreads();

        defineWindowManagerAtoms();

        using SetErrorHandler = void* (*) (int (*) (void*, XErrorEvent*));
        if (auto setErrorHandler = reinterpret_cast<SetErrorHandler> (dlsym (x11, "XSetErrorHandler")))
            setErrorHandler (countXError);
    }

    /** Runs the message loop until the audio thread has moved on, so each step
        overlaps real processing; gives up (and says so) after a long while. */
    bool waitForAudio (AudioThread& audio, Report& report, const juce::String& where)
    {
        // Two more blocks rather than one, so at least one whole block starts and ends after this
        // call. At 10 blocks, for example, the loop waits until 12.
        const auto target = audio.blocks() + 2;
        const auto deadline = juce::Time::getMillisecondCounter() + 30000;

        while (audio.blocks() < target)
        {
            if (juce::Time::getMillisecondCounter() > deadline)
            {
                report.fail ("the audio thread made no progress for 30 s during " + where);
                return false;
            }

            LoadedPlugin::settle (1);
        }

        return true;
    }
}

void checkThreads (const Options& options, Report& report)
{
    // Before the module loads: it opens its own display connection at once.
    prepareDisplay();

    auto session = Session::open (options, report);
    if (session == nullptr)
        return;

    auto& instance = session->instance();
    // Offset from the audio thread's seed, so the message thread's choices follow a different
    // random sequence from the test signal.
    juce::Random random (options.seed + 47);
    // audioBlock as the maximum block size matches the block that AudioThread passes to process.
    session->prepare (48000.0, audioBlock, report);

    // A few states to restore, each from its own random settings.
    std::vector<juce::MemoryBlock> states;
    // Four states, each saved after every parameter gets a random value, give the restores
    // something different to switch between. states.front() is the one checked at the end.
    for (int i = 0; i < 4; ++i)
    {
        for (auto* parameter : session->parameters)
            parameter->setValueNotifyingHost (random.nextFloat());

        states.push_back (session->saveState());
    }

    juce::int64 parameterChanges = 0, programChanges = 0, restores = 0, saves = 0, editorCycles = 0;

    {
        // Scoped so the audio thread is stopped and joined before the consistency check below,
        // which must not race processing.
        AudioThread audio (*session, options.seed);

        report.step ("parameters, programs and state from the message thread while processing");
        const auto rounds = options.quick ? 150 : 400;

        for (int round = 0; round < rounds; ++round)
        {
            // nextInt (6) makes cases 0, 1 and 2 one in six each, and the default (3, 4 or 5) half
            // of all rounds.
            switch (random.nextInt (6))
            {
                case 0:
                    instance.setCurrentProgram (random.nextInt (instance.getNumPrograms()));
                    ++programChanges;
                    break;

                case 1:
                {
                    const auto& state = states[(size_t) random.nextInt ((int) states.size())];
                    instance.setStateInformation (state.getData(), static_cast<int> (state.getSize()));
                    ++restores;
                    break;
                }

                case 2:
                    (void) session->saveState();
                    ++saves;
                    break;

                default:
                    for (int k = 0; k < 8; ++k)
                        session->parameters[random.nextInt (session->parameters.size())]->setValueNotifyingHost (random.nextFloat());

                    parameterChanges += 8;
                    break;
            }

            // Rounds 0, 8, 16 and so on each wait for two more processed blocks, which is 50 waits
            // in a full 400-round run. A timeout ends the rounds early.
            if (round % 8 == 0 && ! waitForAudio (audio, report, "message-thread work"))
                break;
        }

        if (hasDisplay())
        {
            report.step ("editor opened and closed while processing");
            const auto cycles = options.quick ? 4 : 10;

            for (int cycle = 0; cycle < cycles; ++cycle)
            {
                // The unique_ptr deletes the editor at the end of the cycle, including when the
                // loop breaks.
                std::unique_ptr<juce::AudioProcessorEditor> editor (instance.createEditorIfNeeded());

                if (! report.expect (editor != nullptr, "the effect says it has an editor but creates none"))
                    break;

                // With no style flags the editor gets a top-level native window of its own, as in
                // a host.
                editor->addToDesktop (0);
                editor->setVisible (true);

                // Parameters keep moving while the editor is up.
                for (int k = 0; k < 10; ++k)
                {
                    session->parameters[random.nextInt (session->parameters.size())]->setValueNotifyingHost (random.nextFloat());
                    ++parameterChanges;
                    LoadedPlugin::settle (5);
                }

                // Program changes with the editor open happen on cycles 1, 5 and 9 in a full run,
                // and only on cycle 1 in a quick one.
                if (cycle % 4 == 1)
                {
                    instance.setCurrentProgram (random.nextInt (instance.getNumPrograms()));
                    ++programChanges;
                }

                waitForAudio (audio, report, "an open editor");
                report.expect (editor->getWidth() > 0 && editor->getHeight() > 0, "the editor has no size");

                // The editor is hidden before it is deleted, and the message loop runs briefly
                // before the next cycle opens a new one.
                editor->setVisible (false);
                editor.reset();
                LoadedPlugin::settle (10);
                ++editorCycles;
            }
        }
        else
        {
            report.note ("editor cycles skipped: no display (run under xvfb-run)");
        }

        // A last wait and then stop, so the problem and the block count read below are final.
        waitForAudio (audio, report, "the end");
        audio.stop();

        const auto problem = audio.problem();
        report.expect (problem.isEmpty(), "the audio thread heard " + problem);
        report.count ("blocks processed meanwhile", audio.blocks());
    }

    // Afterwards the effect is still whole: a known state comes back exactly.
    report.step ("consistency afterwards");
    // Restores the first saved state, then one silent block carries the restored values to the
    // module before the state is saved again. The saved bytes must match exactly.
    const auto& known = states.front();
    instance.setStateInformation (known.getData(), static_cast<int> (known.getSize()));
    session->flush();
    report.expect (session->saveState() == known, "after the concurrent work a restored state does not save back identically");

    report.count ("parameter changes", parameterChanges);
    report.count ("program changes", programChanges);
    report.count ("state restores", restores);
    report.count ("state saves", saves);
    report.count ("editor cycles", editorCycles);

    // Unpacks the first error, so 788 prints as error 3 in request 20.
    if (xErrors > 0)
        report.note (juce::String (xErrors.load()) + " X errors were ignored; the first: error " + juce::String (firstXError / 256)
                     + " in request " + juce::String (firstXError % 256));

    instance.releaseResources();
}

} // namespace validation
