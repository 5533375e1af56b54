/*
 * Implements the report lines a group prints, the Session that drives one loaded instance, and
 * audio helpers shared by the groups. Every Report call becomes one tagged line on standard
 * output, flushed at once, so whatever was printed before a crash survives it. Session::open loads
 * the bundle and sorts the parameters, and prepare comes before any processing. After that,
 * process, flush and saveState go through the framework's hosting, while moduleLatency and
 * componentState query the module's own interfaces directly.
 */
#include "Validation.h"
#include "common/ExactlyEqual.h"

#define JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY 1
#include <juce_audio_processors/format_types/juce_VST3Headers.h>

#include <cstdio>

namespace validation
{

namespace
{
    // Failures after the 25th are still counted and still emit a line, but without their message.
    constexpr int printedFailuresPerGroup = 25;

    // CR and LF each become a space, which keeps one message on one line. Flushing after every
    // line means a later crash loses nothing already reported.
    void emit (const char* tag, const juce::String& text)
    {
        // One line per message; the parent parses them, so no embedded newlines.
        const auto line = juce::String (tag) + " " + text.replaceCharacters ("\r\n", "  ");
        std::fputs (line.toRawUTF8(), stdout);
        std::fputc ('\n', stdout);
        std::fflush (stdout);
    }
}

//==============================================================================
void Report::step (const juce::String& what)          { emit ("@step", what); }
void Report::note (const juce::String& text)          { emit ("@note", text); }

void Report::count (const juce::String& counter, juce::int64 amount)
{
    // The counter name and the amount are separated by a tab.
    emit ("@count", counter + "\t" + juce::String (amount));
}

void Report::fail (const juce::String& message)
{
    // numFailures counts every failure, whether it is printed or not.
    if (++numFailures <= printedFailuresPerGroup)
        emit ("@fail", message);
    else
        emit ("@fail-silent", {});
}

bool Report::expect (bool condition, const juce::String& message)
{
    if (! condition)
        fail (message);

    return condition;
}

//==============================================================================
std::unique_ptr<Session> Session::open (const Options& options, Report& report)
{
    auto session = std::make_unique<Session>();
    juce::String error;
    // Loads with the default sampleRate and maximumBlockSize (48000 and 512); prepare replaces
    // them later.
    session->plugin = LoadedPlugin::load (options.bundle, session->sampleRate, session->maximumBlockSize, error);

    if (session->plugin == nullptr)
    {
        report.fail ("cannot load " + options.bundle.getFullPathName() + ": " + error);
        return nullptr;
    }

    // Either failure reports one line and returns null, so a caller needs only the null check.
    if (! session->plugin->configureBuses (false))
    {
        report.fail ("the effect refuses stereo in and out");
        return nullptr;
    }

    auto& instance = session->instance();
    session->bypass = instance.getBypassParameter();

    // Each parameter goes to program or to parameters, never both. bypass stays in parameters, so
    // code that must spare it checks session.bypass, as setHotSettings does.
    for (auto* parameter : instance.getParameters())
    {
        // The framework's program-change parameter is the one named "Program" that
        // follows the effect's own; the host drives it through setCurrentProgram.
        if (parameter->getName (64) == "Program" && parameter != session->bypass && instance.getNumPrograms() > 1)
            session->program = parameter;
        else
            session->parameters.add (parameter);
    }

    return session;
}

int Session::prepare (double rate, int blockSize, Report& report)
{
    sampleRate = rate;
    maximumBlockSize = blockSize;
    instance().prepareToPlay (rate, blockSize);

    // The module announces a new latency through a restart request that reaches
    // the host's side asynchronously; wait for it rather than for a fixed time.
    const auto latency = moduleLatency();
    // Waits at most 5 s. The expect below then reports any disagreement that remains.
    const auto deadline = juce::Time::getMillisecondCounter() + 5000;

    while (instance().getLatencySamples() != latency && juce::Time::getMillisecondCounter() < deadline)
        LoadedPlugin::settle (5);

    report.expect (instance().getLatencySamples() == latency,
                   "after prepareToPlay (" + juce::String (rate) + ", " + juce::String (blockSize)
                       + ") the host sees a latency of " + juce::String (instance().getLatencySamples())
                       + " samples, the module reports " + juce::String (latency));
    return latency;
}

void* Session::component()
{
    return LoadedPlugin::componentOf (instance());
}

int Session::moduleLatency()
{
    auto* unknown = static_cast<Steinberg::Vst::IComponent*> (component());
    Steinberg::FUnknownPtr<Steinberg::Vst::IAudioProcessor> processor (unknown);
    // Gives -1 when the component does not expose IAudioProcessor.
    return processor != nullptr ? static_cast<int> (processor->getLatencySamples()) : -1;
}

juce::AudioProcessorParameter* Session::find (const juce::String& id) const
{
    return plugin->findParameter (id);
}

void Session::set (const juce::String& id, float normalised)
{
    // An unknown ID does nothing.
    if (auto* parameter = find (id))
        parameter->setValueNotifyingHost (normalised);
}

void Session::setDefaults()
{
    // bypass is in parameters and is reset too; program is not.
    for (auto* parameter : parameters)
        parameter->setValueNotifyingHost (parameter->getDefaultValue());
}

void Session::process (juce::AudioBuffer<float>& buffer, const std::vector<int>& blockSizes)
{
    const auto total = buffer.getNumSamples();
    size_t next = 0;

    for (int start = 0; start < total;)
    {
        // Sizes are cycled and the last block is cut short: 1000 samples with sizes {256, 100} run
        // as 256, 100, 256, 100, 256 and then 32.
        const auto size = juce::jmin (blockSizes[next++ % blockSizes.size()], total - start);
        // This buffer refers to the caller's channel data from start onwards, without copying, so
        // processing writes straight into buffer.
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start, size);
        instance().processBlock (block, midi);
        start += size;
    }
}

void Session::flush (int numSamples)
{
    // Clamped to 0..maximumBlockSize, so the silent block never exceeds the size prepare
    // announced.
    juce::AudioBuffer<float> silence (2, juce::jmax (0, juce::jmin (numSamples, maximumBlockSize)));
    silence.clear();
    instance().processBlock (silence, midi);
}

juce::MemoryBlock Session::saveState()
{
    juce::MemoryBlock state;
    instance().getStateInformation (state);
    return state;
}

juce::MemoryBlock Session::componentState()
{
    Steinberg::MemoryStream stream;
    auto* unknown = static_cast<Steinberg::Vst::IComponent*> (component());

    // An empty block means there is no component or getState failed.
    if (unknown == nullptr || unknown->getState (&stream) != Steinberg::kResultOk)
        return {};

    return { stream.getData(), static_cast<size_t> (stream.getSize()) };
}

juce::MemoryBlock Session::withComponentState (const juce::MemoryBlock& host, const juce::MemoryBlock& component)
{
    // If this is not the framework's XML, the result is empty. If there is no IComponent element,
    // host comes back re-serialised but otherwise unchanged.
    auto xml = juce::AudioProcessor::getXmlFromBinary (host.getData(), static_cast<int> (host.getSize()));

    if (xml == nullptr)
        return {};

    if (auto* part = xml->getChildByName ("IComponent"))
    {
        // Only this element's text changes; other children, such as the controller part, are kept.
        part->deleteAllTextElements();
        part->addTextElement (component.toBase64Encoding());
    }

    juce::MemoryBlock result;
    juce::AudioProcessor::copyXmlToBinary (*xml, result);
    return result;
}

//==============================================================================
juce::String findBadSample (const juce::AudioBuffer<float>& buffer, int start, int numSamples, float limit)
{
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
    {
        const auto* samples = buffer.getReadPointer (channel);

        // Channels are scanned in turn, so the message names the first bad sample of the lowest
        // channel, not the earliest one in time.
        for (int i = start; i < start + numSamples; ++i)
        {
            const auto x = samples[i];
            const auto where = " in channel " + juce::String (channel) + " at sample " + juce::String (i);

            // The checks run in this order: non-finite, then subnormal (nonzero but below the
            // smallest normal float, so ±0 passes), then magnitude above limit.
            if (! std::isfinite (x))
                return "non-finite sample" + where;

            if (! quill::exactlyEqual (x, 0.0f) && std::abs (x) < std::numeric_limits<float>::min())
                return "subnormal sample " + juce::String (x) + where;

            if (std::abs (x) > limit)
                return "sample " + juce::String (x) + " beyond " + juce::String (limit) + where;
        }
    }

    return {};
}

void fillTestSignal (juce::AudioBuffer<float>& buffer, juce::Random& random, double sampleRate)
{
    const auto total = buffer.getNumSamples();
    // Each segment lasts 50 ms with a minimum of 64 samples, so 2400 samples at 48 kHz. Each
    // segment is noise, a sine or silence, with equal odds.
    const auto segment = juce::jmax (64, static_cast<int> (sampleRate * 0.05));
    double phase = 0.0;

    for (int start = 0; start < total; start += segment)
    {
        const auto kind = random.nextInt (3);
        // The sine frequency lies between 20 Hz and 20 + 0.45 × sampleRate, up to 21620 Hz at 48
        // kHz, below the 24000 Hz Nyquist limit. It is drawn for every segment, whatever the kind.
        const auto increment = juce::MathConstants<double>::twoPi * (20.0 + random.nextDouble() * 0.45 * sampleRate) / sampleRate;
        const auto end = juce::jmin (total, start + segment);

        for (int i = start; i < end; ++i)
        {
            float left = 0.0f, right = 0.0f;

            if (kind == 0)
            {
                left = 0.5f * (random.nextFloat() * 2.0f - 1.0f);
                right = 0.5f * (random.nextFloat() * 2.0f - 1.0f);
            }
            else if (kind == 1)
            {
                // phase carries over between sine segments, so only the frequency changes from one
                // to the next.
                left = right = static_cast<float> (0.5 * std::sin (phase));
                phase += increment;
            }

            // Only channels 0 and 1 are written, so the buffer needs at least two.
            buffer.setSample (0, i, left);
            buffer.setSample (1, i, right);
        }
    }
}

const std::vector<float>& extremeValues()
{
    // Built once, on the first call. 1.0e-40f is subnormal, and -0.0f equals 0 but has its sign
    // bit set.
    static const std::vector<float> values {
        0.0f, 1.0f, 0.5f, 1.0e-7f, 1.0f - 1.0e-7f, std::numeric_limits<float>::min(), 1.0e-40f, -0.0f,
        // Out of range: a host should never send these, a broken one might.
        -1.0f, 2.0f, 1.0e30f, -1.0e30f,
        std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()
    };

    return values;
}

void setHotSettings (Session& session, juce::Random& random)
{
    // 0 sets every parameter to its maximum, 1 to its minimum, and 2 gives each one a random
    // value.
    const auto choice = random.nextInt (3);

    for (auto* parameter : session.parameters)
    {
        if (parameter == session.bypass)
            continue;

        const auto value = choice == 0 ? 1.0f : choice == 1 ? 0.0f : random.nextFloat();
        parameter->setValueNotifyingHost (value);
    }

    // Audible: fully wet, filters engaged.
    session.set ("mix", 1.0f);
    session.set ("hpf", 1.0f);
    session.set ("lpf", 1.0f);
    session.set ("output", 0.5f + 0.5f * random.nextFloat());

    // Bypass is turned off last, after the loop skipped it, so the effect runs whatever bypass
    // held before.
    if (session.bypass != nullptr)
        session.bypass->setValueNotifyingHost (0.0f);
}

} // namespace validation
