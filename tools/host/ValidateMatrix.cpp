/*
 * Drives the processing module through every pairing of a set of sample rates and block sizes. For
 * each pairing it checks that the reported latency never changes and that the dry paths (mix 0,
 * and bypassed) pass a stereo impulse exactly `latency` samples later. It also checks that noise
 * through the hot settings comes out finite and not silent. Matrix::run opens one session per
 * release mode, and runConfiguration prepares the session and runs the impulse and busy passes,
 * each starting from a reset. A second check compares output in blocks longer than the prepared
 * maximum against the same signal cut into prepared-size blocks. One Random, seeded from the
 * options, supplies every size, position, setting and noise sample in the matrix.
 */
#include "Validation.h"

namespace validation
{

namespace
{
    // The first preparation must report exactly this latency; every later preparation is compared
    // with the first one.
    constexpr int promisedLatency = 112;
    // Sentinel in blockSizes: each pass gets a fresh list of random sizes, and the session is
    // prepared with variableMaximum.
    constexpr int variableBlocks = -1;
    // Serves both as the prepared maximum for variable blocks and as the upper bound of each
    // random size.
    constexpr int variableMaximum = 1024;
    constexpr float outputLimit = 100.0f;       // +40 dB: far beyond any setting, short of a runaway

    // The usual rates, followed by three non-integer rates that match no common setting.
    const double sampleRates[] { 22050.0, 32000.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0, 384000.0,
                                 1234.5678, 12345.678, 123456.78 };
    // 0 runs only empty flushes; 15, 16 and 17 straddle a power of two; variableBlocks stands for
    // random sizes.
    const int blockSizes[] { 0, 1, 15, 16, 17, 64, 512, 1024, 8192, variableBlocks };

    juce::String describeBlocks (int block)
    {
        return block == variableBlocks ? juce::String ("variable blocks") : "blocks of " + juce::String (block);
    }

    /** Random sizes up to the maximum, zero-length blocks among them. */
    std::vector<int> variableSizes (juce::Random& random)
    {
        // With the nextInt bounds below, about one size in eight is 0 and the rest fall in
        // 1..1024, since nextInt (1024) yields 0..1023.
        std::vector<int> sizes;

        // Each call draws 97 sizes from the shared generator, so every configuration gets its own
        // list.
        for (int i = 0; i < 97; ++i)
            sizes.push_back (random.nextInt (8) == 0 ? 0 : 1 + random.nextInt (variableMaximum));

        return sizes;
    }

    // Walks the rate and block grid, keeping the first latency and the counts that run() reports
    // at the end.
    class Matrix
    {
    public:
        // Every random draw in the matrix comes from this one generator, seeded from the options.
        Matrix (const Options& o, Report& r) : options (o), report (r), random (o.seed) {}

        void run()
        {
            // Each mode gets a fresh session; in the true mode, resources are released before
            // every preparation.
            for (auto release : { true, false })
            {
                auto session = Session::open (options, report);
                // A failed open ends run() before any counts or notes are reported.
                if (session == nullptr)
                    return;

                // Only advanced in quick mode (the short-circuit skips it otherwise): pair 0 runs
                // in release mode, pair 1 in the other, and so on.
                int index = 0;

                for (auto rate : sampleRates)
                {
                    for (auto block : blockSizes)
                    {
                        // The reduced matrix still covers every pair, each in one of the two modes.
                        if (! options.quick || (index++ % 2 == 0) == release)
                            runConfiguration (*session, rate, block, release);
                    }
                }

                // After the last pairing of this mode, before the next mode opens its own session.
                session->instance().releaseResources();
            }

            // 12 rates times 10 block sizes gives 120 pairs; configurations counts 240 in full
            // mode and 120 in quick mode.
            report.count ("rates x blocks", static_cast<juce::int64> (std::size (sampleRates) * std::size (blockSizes)));
            report.count ("configurations run", configurations);
            report.count ("preparations", preparations);
            report.count ("samples", samples);
            // If no configuration ran, firstLatency is still -1 here.
            report.note ("latency " + juce::String (firstLatency) + " samples in every preparation; impulse at +"
                         + juce::String (firstLatency) + " with mix 0 and bypassed");
        }

    private:
        // Prepares one pairing and checks its latency, then runs the two impulse passes and the
        // noise pass on the same session.
        void runConfiguration (Session& session, double rate, int block, bool release)
        {
            const auto where = juce::String (rate) + " Hz, " + describeBlocks (block) + (release ? ", released before" : ", not released");
            report.step (where);

            if (release)
                session.instance().releaseResources();

            // Variable blocks are prepared with 1024; the 0 entry is prepared with a maximum of 0.
            const auto maximum = block == variableBlocks ? variableMaximum : block;
            const auto latency = session.prepare (rate, maximum, report);
            ++preparations;
            ++configurations;
            checkLatency (latency, where);

            // This case skips the impulse and noise passes and the latency check after processing.
            if (block == 0)
            {
                // Nothing to listen to: zero-length blocks must simply pass.
                for (int i = 0; i < 64; ++i)
                    session.flush (0);

                return;
            }

            // A fixed size becomes a one-entry list, so both kinds go through the same process
            // call.
            const auto sizes = block == variableBlocks ? variableSizes (random) : std::vector<int> { block };

            // Fully dry paths: the impulse must come out exactly `latency` samples later
            // (the output gain, at 0 dB here, follows the mix).
            setHotSettings (session, random);
            // Mix and output are set after setHotSettings so they override whatever it picked; the
            // remaining settings stay random.
            session.set ("mix", 0.0f);
            session.set ("output", 0.5f);
            impulsePass (session, sizes, latency, where + ", mix 0");

            setHotSettings (session, random);
            // Bypass is switched on only after fresh random settings, so the dry path is checked
            // under settings the mix-0 pass did not use.
            session.bypass->setValueNotifyingHost (1.0f);
            impulsePass (session, sizes, latency, where + ", bypassed");

            setHotSettings (session, random);
            busyPass (session, sizes, where + ", processing");

            // Checks that processing did not change the latency the session reported at
            // preparation.
            checkLatency (session.moduleLatency(), where + ", after processing");
        }

        // The first call records the latency and checks it against promisedLatency; every call,
        // the first included, then compares against that record.
        void checkLatency (int latency, const juce::String& where)
        {
            if (firstLatency < 0)
            {
                firstLatency = latency;
                report.expect (latency == promisedLatency,
                               "the latency is " + juce::String (latency) + " samples, not " + juce::String (promisedLatency));
            }

            report.expect (latency == firstLatency,
                           where + ": latency " + juce::String (latency) + " where it was " + juce::String (firstLatency));
        }

        // Restarts processing (the host's reset: deactivate, activate) so the pass starts clean.
        void restart (Session& session)
        {
            // Counted with the preparations, since a reset starts processing over just as a
            // preparation does.
            session.instance().reset();
            ++preparations;
        }

        void impulsePass (Session& session, const std::vector<int>& sizes, int latency, const juce::String& where)
        {
            restart (session);

            // After the 30 ms bypass crossfade and any smoothing would have settled.
            const auto position = static_cast<int> (std::ceil ((options.quick ? 0.035 : 0.05) * session.sampleRate)) + random.nextInt (37);
            // For example, at 48000 Hz in full mode with blocks of 512: position is 2400 plus
            // 0..36, and length is position + 112 + 1024.
            const auto length = position + latency + juce::jmax (256, 2 * session.maximumBlockSize);

            juce::AudioBuffer<float> buffer (2, length);
            buffer.clear();
            // Different amplitudes and opposite signs per channel make a swap or an inversion
            // visible.
            buffer.setSample (0, position, 0.5f);
            buffer.setSample (1, position, -0.25f);

            session.process (buffer, sizes);
            samples += length;

            // A non-finite or over-limit sample makes the exact-position checks meaningless, so
            // the pass stops at the first failure.
            if (const auto problem = findBadSample (buffer, 0, length, outputLimit); problem.isNotEmpty())
            {
                report.fail (where + ": " + problem);
                return;
            }

            const auto expectedAt = position + latency;
            const float expected[] { 0.5f, -0.25f };

            for (int channel = 0; channel < 2; ++channel)
            {
                const auto* out = buffer.getReadPointer (channel);
                // The peak by magnitude is only used in the message, to show where the impulse
                // went instead.
                const auto peak = std::max_element (out, out + length, [] (float a, float b) { return std::abs (a) < std::abs (b); });
                const auto peakAt = static_cast<int> (peak - out);

                // If the delayed impulse is wrong, the stray-sample scan for that channel is
                // skipped; one failure per channel is enough.
                if (! report.expect (std::abs (out[expectedAt] - expected[channel]) < 1.0e-5f,
                                     where + ": channel " + juce::String (channel) + " has " + juce::String (out[expectedAt])
                                         + " at the impulse + " + juce::String (latency) + ", expected " + juce::String (expected[channel])
                                         + "; its peak " + juce::String (*peak) + " is at +" + juce::String (peakAt - position)))
                    continue;

                // Only the first stray sample above 1e-5 is reported, and then the channel scan
                // stops.
                for (int i = 0; i < length; ++i)
                {
                    if (i != expectedAt && std::abs (out[i]) > 1.0e-5f)
                    {
                        report.fail (where + ": channel " + juce::String (channel) + " has " + juce::String (out[i])
                                     + " at +" + juce::String (i - position) + " from the impulse, beside the delayed impulse");
                        break;
                    }
                }
            }
        }

        // Runs the hot settings on noise followed by silence, then checks for bad samples and for
        // output that is not silent.
        void busyPass (Session& session, const std::vector<int>& sizes, const juce::String& where)
        {
            restart (session);

            const auto seconds = options.quick ? 0.0 : 0.2;
            // For example, at 48000 Hz in full mode with blocks of 1024, length = max (2048, 4096,
            // 9600) = 9600. In quick mode only the first two terms count.
            const auto length = juce::jmax (2048, 4 * session.maximumBlockSize, static_cast<int> (seconds * session.sampleRate));
            // Noise fills the first half, uniform in [-0.5, 0.5) on each channel.
            const auto loud = length / 2;

            juce::AudioBuffer<float> buffer (2, length);
            buffer.clear();

            for (int channel = 0; channel < 2; ++channel)
                for (int i = 0; i < loud; ++i)
                    buffer.setSample (channel, i, 0.5f * (random.nextFloat() * 2.0f - 1.0f));

            // The second half stays silent, so decaying filter states are covered too.
            session.process (buffer, sizes);
            samples += length;

            // A bad sample fails the pass, but the silence check below still runs.
            if (const auto problem = findBadSample (buffer, 0, length, outputLimit); problem.isNotEmpty())
                report.fail (where + ": " + problem);

            // A runaway that was silenced shows up as silence.
            report.expect (buffer.getRMSLevel (0, 0, loud) > 1.0e-4f && buffer.getRMSLevel (1, 0, loud) > 1.0e-4f,
                           where + ": noise in, silence out");
        }

        const Options& options;
        Report& report;
        juce::Random random;
        // -1 means no latency has been recorded yet; checkLatency uses it as that signal.
        int firstLatency = -1;
        // Resets in restart() count as preparations alongside the prepare calls.
        juce::int64 configurations = 0, preparations = 0, samples = 0;
    };
}

namespace
{
    /** Blocks longer than the prepared maximum, which some hosts send: the module must
        survive them and sound as it does in blocks of the prepared size. */
    void longBlocks (const Options& options, Report& report)
    {
        // Both runs are prepared with this maximum, and the sizes below mostly exceed it.
        constexpr int prepared = 64;
        // 7 is short, 64 is exact, 65 is one over, and the rest are well beyond the prepared size.
        const std::vector<int> sizes { 128, 300, 64, 1000, 7, 65, 2048 };
        report.step ("blocks longer than the prepared " + juce::String (prepared));

        // A different seed offset keeps this check's draws apart from the matrix generator.
        juce::Random random (options.seed + 7);
        // Both runs rebuild their settings from Random (seed), so they get identical settings.
        const auto seed = random.nextInt64();
        juce::AudioBuffer<float> signal (2, 8192);
        fillTestSignal (signal, random, 48000.0);

        // The same settings and signal, in the long blocks and in the prepared size.
        juce::AudioBuffer<float> outputs[2];

        for (int run = 0; run < 2; ++run)
        {
            auto session = Session::open (options, report);
            if (session == nullptr)
                return;

            // The returned latency is ignored: both runs are prepared the same way, so their
            // outputs line up sample for sample.
            session->prepare (48000.0, prepared, report);
            juce::Random settings (seed);
            setHotSettings (*session, settings);
            session->flush();

            // Each run processes its own copy of the same input in place.
            outputs[run] = signal;
            if (run == 0)
            {
                session->process (outputs[run], sizes);
            }
            else
            {
                // The long blocks' own cut: whole prepared blocks, then the rest.
                std::vector<int> cut;
                // Walks the sizes cyclically, clamping the last one to what is left of the signal,
                // and splits each into prepared-size chunks. For example, 300 becomes 64, 64, 64,
                // 64, 44; 7 stays 7; 1000 becomes fifteen 64s and then 40.
                for (int total = 0, next = 0; total < signal.getNumSamples(); ++next)
                {
                    const auto size = juce::jmin (sizes[(size_t) next % sizes.size()], signal.getNumSamples() - total);
                    for (int done = 0; done < size; done += prepared)
                        cut.push_back (juce::jmin (prepared, size - done));
                    total += size;
                }
                session->process (outputs[run], cut);
            }

            session->instance().releaseResources();
        }

        // Only the long-block output is checked for bad samples; the prepared-size run is the
        // reference it is compared with.
        if (const auto problem = findBadSample (outputs[0], 0, outputs[0].getNumSamples(), outputLimit); problem.isNotEmpty())
            report.fail ("in blocks longer than prepared: " + problem);

        // The first sample differing by more than 1e-6 fails the check and returns, so the count
        // below is not reported.
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < signal.getNumSamples(); ++i)
                if (std::abs (outputs[0].getSample (channel, i) - outputs[1].getSample (channel, i)) > 1.0e-6f)
                {
                    report.fail ("in blocks longer than prepared, sample " + juce::String (i) + " of channel " + juce::String (channel)
                                 + " is " + juce::String (outputs[0].getSample (channel, i)) + ", in prepared blocks "
                                 + juce::String (outputs[1].getSample (channel, i)));
                    return;
                }

        report.count ("long blocks", static_cast<juce::int64> (sizes.size()));
    }
}

// The matrix runs first, then the long-block check; each opens its own sessions.
void checkProcessingMatrix (const Options& options, Report& report)
{
    Matrix (options, report).run();
    longBlocks (options, report);
}

} // namespace validation
