#include "AllocationHook.h"
#include "Validation.h"

#define JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY 1
#include <juce_audio_processors/format_types/juce_VST3Headers.h>

#include <dlfcn.h>
#include <set>
#include <sys/mman.h>
#include <unistd.h>

namespace validation
{

namespace
{
    using namespace Steinberg;

    /** The frames of a call stack that lie in the module, innermost first, and whether it took a lock. */
    using Signature = std::pair<bool, std::vector<const void*>>;

    /** What the module's process calls did, summed over the calls.

        The framework's VST3 wrapper, compiled into the module, does some work of its
        own in every process call: it takes its callback lock, the parameter
        listeners' locks when it applies the host's changes, and (JUCE 7.0.5) it
        copies a channel mapping per input bus. Zero-length calls, in which the
        effect returns at once, show that work alone; whatever a normal call does
        from another call stack is the effect's own. */
    struct ProcessCalls
    {
        juce::int64 calls = 0;
        juce::int64 frameworkAllocations = 0, frameworkLocks = 0;
        juce::int64 ownAllocations = 0, ownLocks = 0;
        std::set<Signature> frameworkSignatures;
        juce::String firstOwnAllocation, firstOwnLock;
    };

    ProcessCalls moduleCalls;
    juce::String moduleFile;

    // This thread's allocation count as the last watched call began and as it returned,
    // so the hosting's own allocations around it can be told from the bookkeeping here.
    juce::int64 countAtEntry = 0, countAtReturn = 0;

    using ProcessFunction = tresult (*) (Vst::IAudioProcessor*, Vst::ProcessData&);
    ProcessFunction originalProcess = nullptr;

    Signature signatureOf (const allocation_hook::Event& event)
    {
        Signature signature { event.isLock, {} };

        for (int i = 0; i < event.depth; ++i)
        {
            Dl_info info {};
            if (dladdr (event.frames[i], &info) != 0 && info.dli_fname != nullptr && moduleFile == info.dli_fname)
                signature.second.push_back (event.frames[i]);
        }

        return signature;
    }

    /** A call stack as file+offset frames (and symbols where exported), for addr2line. */
    juce::String describe (const allocation_hook::Event& event)
    {
        juce::StringArray lines;

        for (int i = 0; i < event.depth; ++i)
        {
            Dl_info info {};

            if (dladdr (event.frames[i], &info) != 0 && info.dli_fname != nullptr)
            {
                const auto offset = reinterpret_cast<std::uintptr_t> (event.frames[i]) - reinterpret_cast<std::uintptr_t> (info.dli_fbase);
                lines.add (juce::File (info.dli_fname).getFileName() + "+0x" + juce::String::toHexString ((juce::int64) offset)
                           + (info.dli_sname != nullptr ? " " + juce::String (info.dli_sname) : juce::String()));
            }
        }

        return lines.joinIntoString (" <- ");
    }

    tresult watchedProcess (Vst::IAudioProcessor* self, Vst::ProcessData& data)
    {
        allocation_hook::Event events[allocation_hook::maximumEvents];
        (void) allocation_hook::takeEvents (events, allocation_hook::maximumEvents);
        const auto before = allocation_hook::countsOnThisThread();
        countAtEntry = before.allocations;

        tresult result;
        {
            const allocation_hook::Watch watch;
            result = originalProcess (self, data);
        }

        const auto after = allocation_hook::countsOnThisThread();
        const auto numEvents = allocation_hook::takeEvents (events, allocation_hook::maximumEvents);
        ++moduleCalls.calls;

        juce::int64 tracedAllocations = 0, tracedLocks = 0;

        for (int i = 0; i < numEvents; ++i)
        {
            const auto& event = events[i];
            auto signature = signatureOf (event);
            (event.isLock ? tracedLocks : tracedAllocations) += 1;

            if (data.numSamples == 0)
                moduleCalls.frameworkSignatures.insert (std::move (signature));

            if (moduleCalls.frameworkSignatures.count (signature) > 0 || data.numSamples == 0)
            {
                (event.isLock ? moduleCalls.frameworkLocks : moduleCalls.frameworkAllocations) += 1;
                continue;
            }

            (event.isLock ? moduleCalls.ownLocks : moduleCalls.ownAllocations) += 1;
            auto& first = event.isLock ? moduleCalls.firstOwnLock : moduleCalls.firstOwnAllocation;

            if (first.isEmpty())
                first = describe (event);
        }

        // More than could be traced: those cannot be told apart, so they all count.
        moduleCalls.ownAllocations += juce::jmax ((juce::int64) 0, after.allocations - before.allocations - tracedAllocations);
        moduleCalls.ownLocks += juce::jmax ((juce::int64) 0, after.locks - before.locks - tracedLocks);

        countAtReturn = allocation_hook::countsOnThisThread().allocations;
        return result;
    }

    /** Points the module's IAudioProcessor::process, for every instance of its class,
        at watchedProcess for as long as it lives. The framework's hosting calls the
        module through this table, so only the module's work is watched, not the
        hosting's wrapper around it. */
    class ProcessHook
    {
    public:
        explicit ProcessHook (Vst::IAudioProcessor* processor)
        {
            // Itanium C++ ABI: a pointer to a virtual member holds 1 + its byte offset in the table.
            auto member = &Vst::IAudioProcessor::process;
            struct { std::uintptr_t pointer; std::ptrdiff_t adjustment; } raw;
            static_assert (sizeof (member) == sizeof (raw));
            std::memcpy (&raw, &member, sizeof (raw));

            if ((raw.pointer & 1) == 0 || processor == nullptr)
                return;

            entry = *reinterpret_cast<void***> (processor) + (raw.pointer - 1) / sizeof (void*);
            original = *entry;
            originalProcess = reinterpret_cast<ProcessFunction> (original);

            if (! write (reinterpret_cast<void*> (&watchedProcess)))
                entry = nullptr;
        }

        ~ProcessHook()
        {
            if (entry != nullptr)
                write (original);
        }

        bool isActive() const noexcept     { return entry != nullptr; }

    private:
        bool write (void* value)
        {
            // The table lives in the module's read-only relocated data.
            const auto page = static_cast<std::uintptr_t> (sysconf (_SC_PAGESIZE));
            auto* start = reinterpret_cast<void*> (reinterpret_cast<std::uintptr_t> (entry) & ~(page - 1));

            if (mprotect (start, page, PROT_READ | PROT_WRITE) != 0)
                return false;

            *entry = value;
            mprotect (start, page, PROT_READ);
            return true;
        }

        void** entry = nullptr;
        void* original = nullptr;
    };

    struct Phase
    {
        const char* name;
        bool automate;
    };

    /** A transport that is running: while it plays, the wrapper takes the host's
        parameter changes only from the process call, not from the controller. */
    struct PlayingTransport final : public juce::AudioPlayHead
    {
        juce::Optional<PositionInfo> getPosition() const override
        {
            PositionInfo position;
            position.setIsPlaying (true);
            return position;
        }
    };

    /** Zero-length calls that show the framework's own work: plain, and carrying a
        change of every parameter, as the wrapper applies those before the effect runs.
        They run with the transport playing, so that every change really reaches the
        module in the call (a change that arrives there after another thread moved the
        parameter, such as a program loaded meanwhile, takes the same path). */
    void showFrameworkWork (Session& session, juce::Random& random)
    {
        PlayingTransport transport;
        session.instance().setPlayHead (&transport);

        for (int i = 0; i < 4; ++i)
        {
            for (auto* parameter : session.parameters)
                if (i > 0)
                    parameter->setValueNotifyingHost (random.nextFloat());

            if (i == 3 && session.program != nullptr)
                session.program->setValueNotifyingHost (random.nextFloat());

            session.flush (0);
        }

        session.instance().setPlayHead (nullptr);
        session.flush (0);
    }
}

void checkAllocations (const Options& options, Report& report)
{
    // A sanitizer's runtime answers operator new itself, out of sight of the hook.
    if (dlsym (RTLD_DEFAULT, "__asan_init") != nullptr || dlsym (RTLD_DEFAULT, "__tsan_init") != nullptr)
    {
        report.fail ("the allocation guard cannot see allocations under a sanitizer's allocator; run it without one");
        return;
    }

    auto session = Session::open (options, report);
    if (session == nullptr)
        return;

    auto& instance = session->instance();
    FUnknownPtr<Vst::IAudioProcessor> processor (static_cast<Vst::IComponent*> (session->component()));
    ProcessHook hook (processor.get());

    Dl_info module {};
    if (! report.expect (hook.isActive() && dladdr (reinterpret_cast<void*> (originalProcess), &module) != 0 && module.dli_fname != nullptr,
                         "cannot watch the module's process call"))
        return;

    moduleFile = module.dli_fname;
    allocation_hook::prepareTracing();

    juce::Random random (options.seed + 59);
    std::vector<juce::MemoryBlock> states;
    juce::int64 hostAllocations = 0, blocks = 0, changes = 0;
    juce::MidiBuffer midi;

    for (auto rate : { 44100.0, 96000.0 })
    {
        for (auto maximum : { 64, 512, 4096 })
        {
            session->prepare (rate, maximum, report);
            showFrameworkWork (*session, random);

            juce::AudioBuffer<float> signal (2, 8 * maximum);
            fillTestSignal (signal, random, rate);

            if (states.empty())
            {
                for (int i = 0; i < 3; ++i)
                {
                    setHotSettings (*session, random);
                    states.push_back (session->saveState());
                }
            }

            for (const Phase phase : { Phase { "steady", false }, Phase { "automated", true } })
            {
                const auto where = juce::String (rate) + " Hz, blocks up to " + juce::String (maximum) + ", " + phase.name;
                report.step (where);

                const auto before = moduleCalls;
                // Long blocks cost time, not coverage: fewer of them.
                const auto numBlocks = juce::jlimit (100, 300, 262144 / maximum) / (options.quick ? 2 : 1);

                for (int b = 0; b < numBlocks; ++b)
                {
                    if (phase.automate)
                    {
                        // Everything a host does between blocks, on this (the message) thread.
                        for (int k = random.nextInt (4); --k >= 0;)
                        {
                            session->parameters[random.nextInt (session->parameters.size())]->setValueNotifyingHost (random.nextFloat());
                            ++changes;
                        }

                        if (b % 37 == 5)
                        {
                            instance.setCurrentProgram (random.nextInt (instance.getNumPrograms()));
                            ++changes;
                        }

                        if (b % 53 == 11)
                        {
                            const auto& state = states[(size_t) random.nextInt ((int) states.size())];
                            instance.setStateInformation (state.getData(), static_cast<int> (state.getSize()));
                        }
                    }

                    const auto size = b % 5 == 4 ? random.nextInt (maximum + 1) : maximum;
                    const auto start = random.nextInt (signal.getNumSamples() - size + 1);
                    juce::AudioBuffer<float> block (2, size);

                    for (int channel = 0; channel < 2; ++channel)
                        block.copyFrom (channel, 0, signal, channel, start, size);

                    const auto hostBefore = allocation_hook::countsOnThisThread().allocations;
                    {
                        const allocation_hook::Watch watch;
                        instance.processBlock (block, midi);
                    }
                    hostAllocations += (countAtEntry - hostBefore) + (allocation_hook::countsOnThisThread().allocations - countAtReturn);
                    ++blocks;
                }

                const auto allocations = moduleCalls.ownAllocations - before.ownAllocations;
                const auto locks = moduleCalls.ownLocks - before.ownLocks;

                report.expect (allocations == 0, where + ": " + juce::String (allocations)
                                                     + " allocations in the module's process calls; the first: " + moduleCalls.firstOwnAllocation);
                report.expect (locks == 0, where + ": " + juce::String (locks)
                                               + " mutex locks in the module's process calls beside the framework's; the first: " + moduleCalls.firstOwnLock);
            }

            instance.releaseResources();
        }
    }

    report.count ("process calls watched", moduleCalls.calls);
    report.count ("parameter changes", changes);
    report.count ("allocations seen", moduleCalls.ownAllocations);
    report.count ("locks seen", moduleCalls.ownLocks);
    report.note ("set aside as the framework's VST3 wrapper's own (the same call stacks in zero-length calls): "
                 + juce::String (moduleCalls.frameworkAllocations) + " allocations and " + juce::String (moduleCalls.frameworkLocks)
                 + " mutex locks; the hosting allocated " + juce::String (hostAllocations) + " times around " + juce::String (blocks) + " blocks");
}

} // namespace validation
