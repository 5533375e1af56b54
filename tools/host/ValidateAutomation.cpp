/*
 * Drives an effect through host-style automation and checks its output after each small block. A
 * Feed cuts consecutive stereo blocks from a one-second looping test signal, runs them through the
 * session and returns whatever findBadSample reports, an empty string meaning no problem.
 * checkAutomation opens and prepares a session, then runs three steps that share one Feed and one
 * random generator. The first makes random parameter and program moves between sub-blocks. The
 * second sweeps every automatable parameter through extreme and random values. The third restores
 * defaults and checks that noise comes through neither bad nor silent and that the saved state
 * holds only finite values.
 */
#include "Validation.h"

namespace validation
{

namespace
{
    // Samples per automation sub-block; it also sets how many sub-blocks fill the automation
    // step's duration.
    constexpr int subBlock = 32;
    // Limit handed to findBadSample for every checked block, in the recovery step as well.
    constexpr float outputLimit = 100.0f;

    /** Processes a block cut from a looping test signal and checks what comes out. */
    class Feed
    {
    public:
        // The source is stereo and exactly one second long at the given rate, e.g. 48000 frames at
        // 48000 Hz, and is filled once here.
        Feed (juce::Random& random, double sampleRate)
            : source (2, static_cast<int> (sampleRate))
        {
            fillTestSignal (source, random, sampleRate);
        }

        juce::String process (Session& session, int numSamples)
        {
            // Resizes without reallocating when the buffer already has room, so repeated 32-sample
            // calls reuse the same memory.
            block.setSize (2, numSamples, false, false, true);

            // Copies from the running position with wraparound: at 48000 Hz, 1500 sub-blocks of 32
            // samples bring the position back to 0 and the signal repeats.
            for (int channel = 0; channel < 2; ++channel)
                for (int i = 0; i < numSamples; ++i)
                    block.setSample (channel, i, source.getSample (channel, (position + i) % source.getNumSamples()));

            position = (position + numSamples) % source.getNumSamples();
            session.process (block, { numSamples });
            return findBadSample (block, 0, numSamples, outputLimit);
        }

        // Public, and after process returns it holds the effect's output for that block.
        juce::AudioBuffer<float> block;

    private:
        juce::AudioBuffer<float> source;
        int position = 0;
    };

    // Reads the component state as JUCE binary XML; a state that does not parse counts as not
    // finite. Only the direct children's "value" attributes are checked.
    bool stateValuesAreFinite (Session& session)
    {
        const auto state = session.componentState();
        const auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), static_cast<int> (state.getSize()));

        if (xml == nullptr)
            return false;

        for (auto* child : xml->getChildIterator())
            if (child->hasAttribute ("value") && ! std::isfinite (child->getDoubleAttribute ("value")))
                return false;

        return true;
    }
}

void checkAutomation (const Options& options, Report& report)
{
    auto session = Session::open (options, report);
    if (session == nullptr)
        return;

    auto& instance = session->instance();
    // Derived from the user's seed, so a run with the same seed replays the same moves.
    juce::Random random (options.seed + 17);
    session->prepare (48000.0, 512, report);
    // Built after prepare because the Feed sizes its source from the session's sample rate.
    Feed feed (random, session->sampleRate);

    // Every parameter the host can automate, the program change among them.
    auto automatable = session->parameters;
    if (session->program != nullptr)
        automatable.add (session->program);

    // Random moves in 32-sample sub-blocks, the way a host splits its block at automation points.
    report.step ("random automation in 32-sample sub-blocks");
    // At 48000 Hz this gives 6 × 48000 / 32 = 9000 sub-blocks, or 3000 in quick mode.
    const auto numBlocks = static_cast<int> ((options.quick ? 2.0 : 6.0) * session->sampleRate) / subBlock;
    juce::int64 changes = 0;
    int failuresHere = 0;

    // Stops early after five failing sub-blocks so that one fault does not flood the report.
    for (int b = 0; b < numBlocks && failuresHere < 5; ++b)
    {
        // Zero to three moves per sub-block, so some sub-blocks carry no change at all.
        const auto moves = random.nextInt (4);

        for (int m = 0; m < moves; ++m)
        {
            auto* parameter = automatable[random.nextInt (automatable.size())];
            parameter->setValueNotifyingHost (random.nextFloat());
            ++changes;
        }

        // About one sub-block in 200 also switches program directly on the instance, apart from
        // any move of the program parameter.
        if (random.nextInt (200) == 0)
        {
            instance.setCurrentProgram (random.nextInt (instance.getNumPrograms()));
            ++changes;
        }

        if (const auto problem = feed.process (*session, subBlock); problem.isNotEmpty())
        {
            report.fail ("automation block " + juce::String (b) + ": " + problem);
            ++failuresHere;
        }

        // True for the first sub-block too, so settle runs at the start and then once every 512
        // sub-blocks.
        if (b % 512 == 0)
            LoadedPlugin::settle (1);
    }

    report.count ("parameter changes", changes);

    // Every parameter through the ends of its range and beyond, one sub-block each.
    report.step ("parameter fuzzing");
    juce::int64 fuzzed = 0;

    for (auto* parameter : automatable)
    {
        // Each parameter gets the shared extreme values plus 16 random ones, each held for one
        // sub-block.
        auto values = extremeValues();
        for (int k = 0; k < 16; ++k)
            values.push_back (random.nextFloat());

        for (auto value : values)
        {
            parameter->setValueNotifyingHost (value);
            ++fuzzed;

            if (const auto problem = feed.process (*session, subBlock); problem.isNotEmpty())
                report.fail ("\"" + parameter->getName (64) + "\" at " + juce::String (value) + ": " + problem);
        }

        // Puts the parameter back before the next one is fuzzed: the program parameter goes to 0,
        // every other one to its default.
        parameter->setValueNotifyingHost (parameter == session->program ? 0.0f : parameter->getDefaultValue());
    }

    report.count ("fuzzed values", fuzzed);

    // Whatever the fuzzing did, sane values must bring the effect back to normal.
    report.step ("recovery after fuzzing");
    session->setDefaults();

    // The results of these 64 sub-blocks are discarded, so only the blocks after them are judged.
    for (int b = 0; b < 64; ++b)
        (void) feed.process (*session, subBlock);

    int silentBlocks = 0, badBlocks = 0;
    juce::AudioBuffer<float> noise (2, 256);

    // 200 fresh blocks of uniform noise within ±0.25; a block counts as bad if findBadSample
    // reports anything, and as silent if channel 0's RMS falls below 1e-4.
    for (int b = 0; b < 200; ++b)
    {
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < noise.getNumSamples(); ++i)
                noise.setSample (channel, i, 0.25f * (random.nextFloat() * 2.0f - 1.0f));

        session->process (noise, { noise.getNumSamples() });

        if (findBadSample (noise, 0, noise.getNumSamples(), outputLimit).isNotEmpty())
            ++badBlocks;

        if (noise.getRMSLevel (0, 0, noise.getNumSamples()) < 1.0e-4f)
            ++silentBlocks;
    }

    report.expect (badBlocks == 0, juce::String (badBlocks) + " of 200 blocks of noise after the fuzzing hold bad samples");
    report.expect (silentBlocks == 0, "with default settings " + juce::String (silentBlocks)
                                          + " of 200 blocks of noise after the fuzzing come out silent");
    report.expect (stateValuesAreFinite (*session), "after the fuzzing the module saves a state with non-finite values");

    instance.releaseResources();
}

} // namespace validation
