/*
 * Runs the validation groups, each in its own child process of this executable, and collects their
 * reports. runValidate parses the command line and either runs one group in this process through
 * runGroup, or lets runValidation spawn a child per selected group through runChild. The child
 * writes tagged lines such as @step, @fail, @count and finally @done to standard output; the
 * parent reads them through a pipe under a deadline and builds a GroupResult from them and the
 * exit status. summarise turns all results into the closing report, and in the child fatal signals
 * print a stack trace and then end the process by the same signal.
 */
#include "Commands.h"
#include "Validation.h"

#include <csignal>
#include <cstring>
#include <dlfcn.h>
#include <execinfo.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// The current environment, passed unchanged to posix_spawn so children inherit it.
extern char** environ;

namespace validation
{

namespace
{
    // What the parent learns about one group: the parsed report lines, the outcome text built from
    // them and the exit status, and the wall-clock time.
    struct GroupResult
    {
        juce::String name;
        bool passed = false;
        juce::String outcome;                      // "passed", "failed", "crashed (SIGSEGV)" ...
        juce::StringArray failures;
        // Number of @fail-silent lines; they are counted, not kept.
        int silentFailures = 0;
        // Text of the latest @step, shown for a group that ended without a plain pass or fail to
        // tell where it stopped.
        juce::String lastStep;
        // Counters in order of first appearance; addToCounter sums repeated names into one entry
        // by linear search.
        std::vector<std::pair<juce::String, juce::int64>> counters;
        juce::StringArray notes;
        double seconds = 0.0;
    };

    void addToCounter (GroupResult& result, const juce::String& name, juce::int64 amount)
    {
        for (auto& [key, value] : result.counters)
        {
            if (key == name)
            {
                value += amount;
                return;
            }
        }

        result.counters.emplace_back (name, amount);
    }

    // Splits a line at its first space into tag and text; a line with no space, such as "@done",
    // is all tag with empty text. "@count parameter changes\t4213" adds 4213 to the counter
    // "parameter changes", since the name runs up to the tab. Any line without a known tag is
    // echoed indented.
    void parseLine (GroupResult& result, const juce::String& line, bool& sawDone)
    {
        const auto tag = line.upToFirstOccurrenceOf (" ", false, false);
        const auto text = line.fromFirstOccurrenceOf (" ", false, false);

        if (tag == "@step")             result.lastStep = text;
        else if (tag == "@fail")        result.failures.add (text);
        else if (tag == "@fail-silent") ++result.silentFailures;
        else if (tag == "@note")        result.notes.add (text);
        else if (tag == "@done")        sawDone = true;
        else if (tag == "@count")
            addToCounter (result, text.upToFirstOccurrenceOf ("\t", false, false),
                          text.fromFirstOccurrenceOf ("\t", false, false).getLargeIntValue());
        else if (line.isNotEmpty())
            std::cout << "    | " << line << "\n";   // anything else the module or the framework printed
    }

    // Turns a waitpid status into outcome text, e.g. a child killed by signal 11 gives "crashed
    // (signal 11, " followed by strsignal's description; a normal exit gives its exit code.
    juce::String describeStatus (int status)
    {
        if (WIFSIGNALED (status))
        {
            const auto signal = WTERMSIG (status);
            return "crashed (signal " + juce::String (signal) + ", " + juce::String (strsignal (signal)) + ")";
        }

        if (WIFEXITED (status))
            return "exited with status " + juce::String (WEXITSTATUS (status));

        return "ended oddly (status " + juce::String (status) + ")";
    }

    /** Runs one group in a child process of this executable and reads its report. */
    GroupResult runChild (const Options& options, const Group& group)
    {
        GroupResult result;
        result.name = group.name;

        const auto executable = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();
        // The child is this same executable with the validate command, the group after --child and
        // the same seed; no timeout is passed, since this process enforces it.
        juce::StringArray args { executable, "validate", options.bundle.getFullPathName(),
                                 "--child", group.name, "--seed", juce::String (options.seed) };
        if (options.quick)
            args.add ("--quick");

        // Owns the argument strings so the char pointers in argv stay valid through posix_spawn;
        // argv ends with the null pointer exec requires.
        std::vector<std::string> storage;
        for (const auto& arg : args)
            storage.push_back (arg.toStdString());

        std::vector<char*> argv;
        for (auto& arg : storage)
            argv.push_back (arg.data());
        argv.push_back (nullptr);

        int pipeEnds[2];
        if (pipe (pipeEnds) != 0)
        {
            result.outcome = "could not start (no pipe)";
            return result;
        }

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        // In the child, standard output becomes the pipe's write end and both original descriptors
        // are closed; standard error stays shared with this process, so sanitizer and stack
        // reports appear directly.
        posix_spawn_file_actions_adddup2 (&actions, pipeEnds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose (&actions, pipeEnds[0]);
        posix_spawn_file_actions_addclose (&actions, pipeEnds[1]);

        pid_t child = 0;
        const auto started = juce::Time::getMillisecondCounterHiRes();
        const auto spawned = posix_spawn (&child, executable.toRawUTF8(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy (&actions);
        // The parent must drop its copy of the write end, otherwise read would never see end of
        // file after the child exits and the loop would run until the deadline.
        close (pipeEnds[1]);

        if (spawned != 0)
        {
            close (pipeEnds[0]);
            result.outcome = "could not start (" + juce::String (strerror (spawned)) + ")";
            return result;
        }

        // Read the report as it comes; a child that outlives its time is killed.
        const auto deadline = started + 1000.0 * options.timeoutSeconds;
        std::string pending;
        bool sawDone = false, timedOut = false;
        char chunk[4096];

        for (;;)
        {
            const auto left = deadline - juce::Time::getMillisecondCounterHiRes();

            if (left <= 0.0)
            {
                timedOut = true;
                kill (child, SIGKILL);
                break;
            }

            pollfd descriptor { pipeEnds[0], POLLIN, 0 };
            // Waits at most one second or the time left, so the deadline is checked at least once
            // a second even while the child writes nothing.
            const auto ready = poll (&descriptor, 1, static_cast<int> (juce::jmin (left, 1000.0)));

            if (ready < 0 && errno == EINTR)
                continue;

            // A poll timeout or error leads back to the deadline check rather than to read.
            if (ready <= 0)
                continue;

            const auto n = read (pipeEnds[0], chunk, sizeof (chunk));

            // End of file, when every write end is closed and normally because the child exited,
            // or a read error ends reading.
            if (n <= 0)
                break;

            pending.append (chunk, static_cast<size_t> (n));

            // Parses each complete line and keeps a trailing partial line in pending until its
            // rest arrives in a later chunk.
            for (auto newline = pending.find ('\n'); newline != std::string::npos; newline = pending.find ('\n'))
            {
                parseLine (result, juce::String::fromUTF8 (pending.data(), static_cast<int> (newline)), sawDone);
                pending.erase (0, newline + 1);
            }
        }

        close (pipeEnds[0]);

        int status = 0;
        // Reaps the child, also after SIGKILL, retrying when a signal interrupts the wait; status
        // then tells how it ended.
        while (waitpid (child, &status, 0) < 0 && errno == EINTR) {}

        result.seconds = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
        // Outcome, in order: a timeout gives "hung"; a missing @done, or a non-zero end without
        // any reported failure, gives describeStatus's text; otherwise "passed" when no @fail line
        // came and the exit code was 0, else "failed". E.g. @done, exit code 1 and two @fail lines
        // give "failed"; @done and exit code 1 with none give "exited with status 1".
        const auto exitedCleanly = WIFEXITED (status) && WEXITSTATUS (status) == 0;

        // A status other than 0 with no failure of its own is a sanitizer's report (on standard error).
        if (timedOut)
            result.outcome = "hung (killed after " + juce::String (options.timeoutSeconds) + " s)";
        else if (! sawDone || (! exitedCleanly && result.failures.isEmpty() && result.silentFailures == 0))
            result.outcome = describeStatus (status);
        else
            result.outcome = result.failures.isEmpty() && exitedCleanly ? "passed" : "failed";

        // Only the exact text "passed" counts as passing.
        result.passed = result.outcome == "passed";
        return result;
    }

    // Builds the closing report: a header with the bundle's file name and the seed, then per group
    // its outcome and time, counters, notes, last step, failures and the number of silent ones,
    // and a final line counting failed groups.
    juce::String summarise (const std::vector<GroupResult>& results, const Options& options)
    {
        juce::String text;
        int failedGroups = 0;

        text << "Validation of " << options.bundle.getFileName() << " (seed " << juce::String (options.seed)
             << (options.quick ? ", reduced matrix" : "") << ")\n";

        for (const auto& result : results)
        {
            if (! result.passed)
                ++failedGroups;

            // Pads the group name to 11 characters so the outcomes line up.
            text << "  " << result.name.paddedRight (' ', 11) << result.outcome
                 << " in " << juce::String (result.seconds, 1) << " s\n";

            juce::StringArray counters;
            for (const auto& [name, value] : result.counters)
                counters.add (name + ": " + juce::String (value));

            if (! counters.isEmpty())
                text << "      " << counters.joinIntoString (", ") << "\n";

            for (const auto& note : result.notes)
                text << "      " << note << "\n";

            // A plain "failed" already lists its failures, so the last step is shown only when the
            // process crashed, hung or ended some other way.
            if (! result.passed && result.lastStep.isNotEmpty() && result.outcome != "failed")
                text << "      last step: " << result.lastStep << "\n";

            for (const auto& failure : result.failures)
                text << "      FAIL " << failure << "\n";

            if (result.silentFailures > 0)
                text << "      ... and " << result.silentFailures << " more failures\n";
        }

        text << (failedGroups == 0 ? "Validation passed: " : "Validation FAILED: ")
             << juce::String (results.size()) << " groups, " << juce::String (failedGroups) << " failed\n";
        return text;
    }
}

//==============================================================================
namespace
{
    // A crash in the module: the call stack goes to standard error (file+offset
    // frames, for addr2line), then the signal takes its course and the parent
    // reports it.
    void printStackAndDie (int signal)
    {
        // A fixed array on the stack, and backtrace_symbols_fd writes straight to the descriptor,
        // so nothing here needs the heap of a process that may be corrupt.
        void* frames[64];
        const auto depth = backtrace (frames, 64);
        const char header[] = "tamberlin-host validate: fatal signal; call stack:\n";
        (void) write (STDERR_FILENO, header, sizeof (header) - 1);
        backtrace_symbols_fd (frames, depth, STDERR_FILENO);

        // Restoring the default action and raising again ends the process by the same signal, so
        // the parent's waitpid sees it as signalled and reports a crash rather than an exit code.
        std::signal (signal, SIG_DFL);
        std::raise (signal);
    }

    void reportCrashes()
    {
        // Sanitizers report crashes themselves, better.
        if (dlsym (RTLD_DEFAULT, "__asan_init") != nullptr || dlsym (RTLD_DEFAULT, "__tsan_init") != nullptr)
            return;

        // One backtrace call now, so whatever it loads on first use is in place before a signal
        // handler needs it.
        void* warmUp[1];
        (void) backtrace (warmUp, 1);

        // Covers memory faults, arithmetic and illegal-instruction traps, and aborts.
        for (auto signal : { SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT })
            std::signal (signal, printStackAndDie);
    }
}

const std::vector<Group>& allGroups()
{
    // The order here is the order runValidation runs the groups in; each name is what --group and
    // --child match exactly.
    static const std::vector<Group> groups {
        { "identity",   "identity, parameters, programs, latency and tail", checkIdentity },
        { "matrix",     "sample rates x block sizes, with and without release", checkProcessingMatrix },
        { "automation", "parameter changes in sub-blocks and parameter fuzzing", checkAutomation },
        { "state",      "state round trips and damaged state", checkState },
        { "threads",    "message-thread work and the editor while the audio thread runs", checkThreads },
        { "programs",   "host program changes and project reopening through the VST3 interfaces", checkPrograms },
        { "allocation", "no allocation in the module's process call after preparation", checkAllocations },
    };

    return groups;
}

int runValidation (const Options& options)
{
    std::vector<GroupResult> results;

    for (const auto& group : allGroups())
    {
        // An empty group list selects every group; otherwise only the names given with --group
        // run, and a name that matches no group selects nothing.
        if (! options.groups.isEmpty() && ! options.groups.contains (group.name))
            continue;

        std::cout << "[" << group.name << "] " << group.description << "\n" << std::flush;
        // The child runs to completion before the next group starts, so groups never overlap.
        results.push_back (runChild (options, group));

        const auto& result = results.back();
        std::cout << "[" << group.name << "] " << result.outcome << "\n";

        for (const auto& failure : result.failures)
            std::cout << "    FAIL " << failure << "\n";

        std::cout << std::flush;
    }

    // Reached only when the --group names matched no group; exit code 2 tells this apart from a
    // failed validation, which gives 1.
    if (results.empty())
    {
        std::cerr << "tamberlin-host: no such group (groups: identity matrix automation state threads allocation)\n";
        return 2;
    }

    const auto summary = summarise (results, options);
    std::cout << "\n" << summary << std::flush;

    // A default-constructed File means no --summary was given.
    if (options.summaryFile != juce::File())
        options.summaryFile.replaceWithText (summary);

    const auto allPassed = std::all_of (results.begin(), results.end(), [] (const GroupResult& r) { return r.passed; });
    return allPassed ? 0 : 1;
}

int runGroup (const Options& options, const juce::String& name)
{
    for (const auto& group : allGroups())
    {
        if (name != group.name)
            continue;

        // A sanitizer's runtime given to this process (sanitizer builds) stays out of
        // the processes the module starts, its browser among them.
        unsetenv ("LD_PRELOAD");

        // Installed before the group runs, so a crash inside the module prints its stack.
        reportCrashes();
        Report report;
        group.run (options, report);
        // Written only once the group has returned, and flushed so it reaches the pipe before
        // exit; without it the parent reports the exit status instead of a pass or fail.
        std::fputs ("@done\n", stdout);
        std::fflush (stdout);
        return report.failures() == 0 ? 0 : 1;
    }

    std::cerr << "tamberlin-host: no group " << name << "\n";
    return 2;
}

} // namespace validation

//==============================================================================
int runValidate (const juce::StringArray& args)
{
    validation::Options options;
    juce::String child;

    // args[1] must name the bundle and options start at args[2]; relative paths resolve against
    // the working directory.
    if (args.size() < 2)
    {
        std::cerr << "tamberlin-host: validate needs a bundle\n(see --help)\n";
        return 2;
    }

    options.bundle = juce::File::getCurrentWorkingDirectory().getChildFile (args[1]);

    for (int i = 2; i < args.size(); ++i)
    {
        const auto& arg = args[i];
        // Returns the following argument and steps past it, or an empty string when the option
        // comes last, so a trailing --seed gives seed 0 and a trailing --timeout gives 1 s.
        auto next = [&] { return i + 1 < args.size() ? args[++i] : juce::String(); };

        // Repeated --group options accumulate, each taking a comma-separated list.
        if (arg == "--group")           options.groups.addTokens (next(), ",", {});
        else if (arg == "--seed")       options.seed = static_cast<juce::uint32> (next().getLargeIntValue());
        else if (arg == "--quick")      options.quick = true;
        else if (arg == "--timeout")    options.timeoutSeconds = juce::jmax (1, next().getIntValue());
        else if (arg == "--summary")    options.summaryFile = juce::File::getCurrentWorkingDirectory().getChildFile (next());
        else if (arg == "--child")      child = next();
        else
        {
            std::cerr << "tamberlin-host: unknown option " << arg << "\n(see --help)\n";
            return 2;
        }
    }

    // A --child argument means runChild started this process, which then runs just that group.
    if (child.isNotEmpty())
        return validation::runGroup (options, child);

    return validation::runValidation (options);
}
