#pragma once

#include "LoadedPlugin.h"

#include <functional>
#include <map>

/** The validation battery: groups of checks that put the built module through
    what a careful host does to it. Each group runs in a child process of the
    `validate` command, so a crash or a hang in the module is reported as a
    failure of that group instead of taking the whole run down. */
namespace validation
{

struct Options
{
    juce::File bundle;
    juce::StringArray groups;     // empty: every group
    juce::uint32 seed = 1;
    bool quick = false;           // a reduced processing matrix, for slow (sanitizer) builds
    int timeoutSeconds = 900;     // per group
    juce::File summaryFile;
};

/** What a group reports to the parent, one line at a time on its standard output. */
class Report
{
public:
    /** Marks where the group is, so a crash can be placed. */
    void step (const juce::String& what);

    /** Records a failure (the first few of a kind are printed in full). */
    void fail (const juce::String& message);

    /** Records a failure unless the condition holds; returns the condition. */
    bool expect (bool condition, const juce::String& message);

    /** Adds to a named counter that the summary shows. */
    void count (const juce::String& counter, juce::int64 amount = 1);

    /** A line of the summary that is not a counter. */
    void note (const juce::String& text);

    int failures() const noexcept     { return numFailures; }

private:
    int numFailures = 0;
};

//==============================================================================
/** One loaded instance, its parameters sorted by role, and the means to drive it. */
class Session
{
public:
    /** Loads the bundle with stereo buses; null (with a failure reported) when it cannot. */
    static std::unique_ptr<Session> open (const Options& options, Report& report);

    juce::AudioPluginInstance& instance()        { return plugin->instance(); }
    LoadedPlugin& loaded()                       { return *plugin; }

    /** prepareToPlay, then waits until the host's view of the latency agrees with the
        latency the module's audio processor reports. Returns that latency. */
    int prepare (double sampleRate, int maximumBlockSize, Report& report);

    /** The latency the module's audio processor reports right now (not the host's cached view). */
    int moduleLatency();

    /** The module's IComponent, for calls that bypass the framework's hosting. */
    void* component();

    /** Every parameter the host sees, and the roles among them. */
    juce::Array<juce::AudioProcessorParameter*> parameters;     // all but the program parameter
    juce::AudioProcessorParameter* bypass = nullptr;
    juce::AudioProcessorParameter* program = nullptr;
    juce::AudioProcessorParameter* find (const juce::String& id) const;

    /** Sets a parameter by its string ID to a normalised value. */
    void set (const juce::String& id, float normalised);

    /** Every non-program parameter back to its default. */
    void setDefaults();

    /** Processes `buffer` in place in blocks of the given sizes (cycled), on this thread. */
    void process (juce::AudioBuffer<float>& buffer, const std::vector<int>& blockSizes);

    /** One block of silence: carries pending parameter changes to the module. */
    void flush (int numSamples = 32);

    /** Host state as the framework's hosting saves it, and the module's own component state. */
    juce::MemoryBlock saveState();
    juce::MemoryBlock componentState();

    /** Wraps raw component state the way the framework's hosting stores it, with `host`'s controller part. */
    static juce::MemoryBlock withComponentState (const juce::MemoryBlock& host, const juce::MemoryBlock& component);

    double sampleRate = 48000.0;
    int maximumBlockSize = 512;

private:
    std::unique_ptr<LoadedPlugin> plugin;
    juce::MidiBuffer midi;
};

//==============================================================================
/** A problem found in audio: where, and what. Empty when the audio is fine. */
juce::String findBadSample (const juce::AudioBuffer<float>& buffer, int start, int numSamples, float limit);

/** White noise, a sine and silence in turn, at a moderate level. */
void fillTestSignal (juce::AudioBuffer<float>& buffer, juce::Random& random, double sampleRate);

/** Normalised values worth trying: the ends, just inside them, the middle and values no host should send. */
const std::vector<float>& extremeValues();

/** Random settings that make the effect work hard: every filter on, high gains and drive. */
void setHotSettings (Session& session, juce::Random& random);

//==============================================================================
// The groups. Each returns normally when it could run; failures go to the report.
void checkIdentity (const Options&, Report&);
void checkProcessingMatrix (const Options&, Report&);
void checkAutomation (const Options&, Report&);
void checkState (const Options&, Report&);
void checkThreads (const Options&, Report&);
void checkPrograms (const Options&, Report&);
void checkAllocations (const Options&, Report&);

struct Group
{
    const char* name;
    const char* description;
    void (*run) (const Options&, Report&);
};

const std::vector<Group>& allGroups();

/** The parent: runs each chosen group in a child process and prints the summary. */
int runValidation (const Options& options);

/** The child: runs one group in this process. */
int runGroup (const Options& options, const juce::String& group);

} // namespace validation
