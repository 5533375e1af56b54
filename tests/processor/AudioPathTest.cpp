/*
 * Drives FixtureEffect through prepareToPlay and processBlock, with helpers that feed signals in
 * host-sized blocks. The effect records chunk sizes and resets, and can inject a NaN, so the tests
 * can observe the audio path. The tests cover how blocks are cut into chunks of the prepared size
 * and which buffers and sample rates are left untouched. They also cover the input guard and mono
 * handling, the raised-cosine bypass crossfade over a latency-aligned dry path, recovery from a
 * non-finite chunk, and the peak meters that takeInputPeak and takeOutputPeak read and clear.
 */
#include "FixtureEffect.h"
#include "ProcessorTestSupport.h"

#include <gtest/gtest.h>

namespace
{
    // The effect's latency in samples; the tests show the dry signal delayed by exactly this
    // amount.
    constexpr int latency = 112;
    // 1440 samples is 30 ms at 48 kHz, the length of the bypass crossfade.
    constexpr int rampSamplesAt48k = 1440;

    // The dry weight for a ramp position from 0 to 1: 0 at 0, 0.5 at 0.5 and 1 at 1, with zero
    // slope at both ends.
    float raisedCosine (float position)
    {
        return 0.5f - 0.5f * std::cos (3.1415927f * position);
    }
}

TEST (AudioPath, blocksAreCutIntoChunksOfThePreparedSize)
{
    struct Case { int preparedBlock; int hostBlock; std::vector<int> chunks; };

    // The prepared size is raised to at least 128, so with 64 prepared a 300-sample block becomes
    // chunks of 128, 128 and 44. A 64-sample host block still fits in one chunk. Only the first
    // chunk is flagged as first, and every chunk sees two channels.
    for (const auto& c : { Case { 512, 1000, { 512, 488 } }, Case { 64, 300, { 128, 128, 44 } }, Case { 64, 64, { 64 } } })
    {
        FixtureEffect effect;
        effect.prepareToPlay (48000.0, c.preparedBlock);
        processInBlocks (effect, noiseSignal (c.hostBlock), { c.hostBlock });

        EXPECT_EQ (effect.preparedBlockSize, juce::jmax (128, c.preparedBlock));
        EXPECT_EQ (effect.chunkSizes, c.chunks);
        ASSERT_FALSE (effect.firstChunks.empty());
        EXPECT_TRUE (effect.firstChunks.front());
        EXPECT_EQ (std::count (effect.firstChunks.begin(), effect.firstChunks.end(), true), 1);
        EXPECT_EQ (std::count (effect.channelCounts.begin(), effect.channelCounts.end(), 2), (long) c.chunks.size());
    }
}

TEST (AudioPath, unpreparedEmptyOrNarrowBuffersAreLeftAlone)
{
    FixtureEffect effect;
    setParameter (effect, "gain", 0.0f);
    juce::MidiBuffer midi;

    auto before = noiseSignal (64);
    auto buffer = before;
    // Before prepareToPlay the block must pass through unchanged; gain 0 would otherwise silence
    // it.
    effect.processBlock (buffer, midi); // not prepared yet
    EXPECT_EQ (0, std::memcmp (buffer.getReadPointer (1), before.getReadPointer (1), 64 * sizeof (float)));

    effect.prepareToPlay (48000.0, 64);
    juce::AudioBuffer<float> empty (2, 0);
    // A zero-length buffer and a one-channel buffer must both return without processing, and none
    // of these calls records a peak.
    effect.processBlock (empty, midi);

    juce::AudioBuffer<float> mono (1, 64);
    mono.copyFrom (0, 0, before, 0, 0, 64);
    effect.processBlock (mono, midi); // a host that disabled a bus
    EXPECT_EQ (0, std::memcmp (mono.getReadPointer (0), before.getReadPointer (0), 64 * sizeof (float)));

    EXPECT_TRUE (effect.chunkSizes.empty());
    EXPECT_EQ (effect.takeInputPeak(), 0.0f);
    EXPECT_EQ (effect.takeOutputPeak(), 0.0f);
}

TEST (AudioPath, unusableSampleRatesLeaveTheEffectUnprepared)
{
    // Zero, negative, NaN and infinite rates are all refused, so no chunk runs and sample 100
    // comes out unchanged despite gain 0.
    for (auto rate : { 0.0, -48000.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity() })
    {
        FixtureEffect effect;
        setParameter (effect, "gain", 0.0f);
        effect.prepareToPlay (rate, 512);

        const auto input = noiseSignal (256);
        const auto output = processInBlocks (effect, input, { 256 });

        EXPECT_TRUE (effect.chunkSizes.empty()) << rate;
        EXPECT_EQ (output.getSample (0, 100), input.getSample (0, 100)) << rate;
    }
}

TEST (AudioPath, inputGuardZeroesWhatIsNotAudioBeforeThePeak)
{
    FixtureEffect effect;
    effect.prepareToPlay (48000.0, 128);

    const float inf = std::numeric_limits<float>::infinity();
    // The guard keeps magnitudes up to 10000 and zeroes anything beyond, so 10000.001, NaN and
    // both infinities become 0. The peak is taken after the guard, hence 10000 and not infinity.
    // Channel 1 holds the same samples in reverse order.
    const float samples[] = { 10000.0f, -10000.0f, 10000.001f, std::nanf (""), inf, -inf, 0.25f };
    const float expected[] = { 10000.0f, -10000.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.25f };

    juce::AudioBuffer<float> buffer (2, 7);
    for (int i = 0; i < 7; ++i)
    {
        buffer.setSample (0, i, samples[i]);
        buffer.setSample (1, i, samples[6 - i]);
    }

    juce::MidiBuffer midi;
    effect.processBlock (buffer, midi);

    for (int i = 0; i < 7; ++i)
    {
        EXPECT_EQ (buffer.getSample (0, i), expected[i]) << i;
        EXPECT_EQ (buffer.getSample (1, i), expected[6 - i]) << i;
    }

    EXPECT_EQ (effect.takeInputPeak(), 10000.0f);
}

TEST (AudioPath, monoInputReachesTheEffectOnBothChannels)
{
    FixtureEffect effect;
    auto layout = effect.getBusesLayout();
    layout.inputBuses.getReference (0) = juce::AudioChannelSet::mono();
    ASSERT_TRUE (effect.setBusesLayout (layout));
    effect.prepareToPlay (48000.0, 128);

    // The buffer is still two channels wide with a mono input bus, and channel 1 must become a
    // copy of channel 0.
    juce::AudioBuffer<float> buffer (2, 32);
    buffer.clear();
    juce::FloatVectorOperations::fill (buffer.getWritePointer (0), 0.5f, 32);
    buffer.setSample (1, 3, 0.9f); // whatever the host leaves in the unused channel is replaced

    juce::MidiBuffer midi;
    effect.processBlock (buffer, midi);

    for (int i = 0; i < 32; ++i)
        EXPECT_EQ (buffer.getSample (1, i), 0.5f);

    // The stray 0.9 is overwritten before metering, so the input peak is 0.5.
    EXPECT_EQ (effect.takeInputPeak(), 0.5f);
}

TEST (AudioPath, bypassRampIsRaisedCosineAcrossBlocksAndChunks)
{
    // The effect outputs silence, the input is 1: the output is then the dry weight itself.
    FixtureEffect effect (latency);
    setParameter (effect, "gain", 0.0f);
    effect.prepareToPlay (48000.0, 64);

    // The first 1000 samples fill the latency-delayed dry path with 1s, so the ramp is measured
    // without the initial zeros.
    processInBlocks (effect, constantSignal (1000, 1.0f), { 300 });
    setParameter (effect, "bypass", 1.0f);
    const auto output = processInBlocks (effect, constantSignal (2000, 1.0f), { 300 });

    // Sample i carries the weight at position (i + 1)/1440, so the ramp ends at sample 1439 and
    // holds 1 after that. Blocks of 300 and chunks of 128 do not restart it. At sample 719 the
    // position is 720/1440 = 0.5, which gives 0.5.
    for (int i = 0; i < 2000; ++i)
        ASSERT_NEAR (output.getSample (0, i), raisedCosine (juce::jmin (1.0f, (i + 1) / (float) rampSamplesAt48k)), 1.0e-5f) << i;

    EXPECT_NEAR (output.getSample (1, 719), 0.5f, 1.0e-5f);
}

TEST (AudioPath, bypassSwitchedBackMidRampReturnsOverTheFullLength)
{
    FixtureEffect effect (latency);
    setParameter (effect, "gain", 0.0f);
    effect.prepareToPlay (48000.0, 500);

    processInBlocks (effect, constantSignal (500, 1.0f), { 500 });
    setParameter (effect, "bypass", 1.0f);
    processInBlocks (effect, constantSignal (500, 1.0f), { 500 });
    setParameter (effect, "bypass", 0.0f);
    const auto output = processInBlocks (effect, constantSignal (1500, 1.0f), { 500 });

    // After 500 bypassed samples the ramp stands at 500/1440. Switching back runs it from there
    // down to 0 over a full 1440 samples, not the 500 it took to climb. For example, at i = 719
    // the position is half of 500/1440.
    const float reached = 500.0f / rampSamplesAt48k;
    for (int i = 0; i < 1500; ++i)
    {
        const auto position = juce::jmax (0.0f, reached - reached * (i + 1) / rampSamplesAt48k);
        ASSERT_NEAR (output.getSample (0, i), raisedCosine (position), 1.0e-5f) << i;
    }
}

TEST (AudioPath, fullyBypassedOutputIsTheInputDelayedByTheLatency)
{
    for (auto rate : { 44100.0, 48000.0, 96000.0 })
    {
        FixtureEffect effect (latency);
        setParameter (effect, "gain", 0.3f);
        setParameter (effect, "bypass", 1.0f);
        effect.prepareToPlay (rate, 256); // starts fully dry, no ramp

        const auto input = noiseSignal (3000);
        // Uneven blocks of 256, 17, 1 and 500 make the delay line wrap at many offsets. The first
        // 112 outputs are zeros, and each later output equals the input 112 samples earlier,
        // exactly, at every rate.
        const auto output = processInBlocks (effect, input, { 256, 17, 1, 500 });

        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < 3000; ++i)
                ASSERT_EQ (output.getSample (channel, i), i < latency ? 0.0f : input.getSample (channel, i - latency)) << rate << " " << i;
    }
}

TEST (AudioPath, resetWhileBypassedStaysFullyDry)
{
    FixtureEffect effect (latency);
    setParameter (effect, "gain", 0.0f);
    effect.prepareToPlay (48000.0, 256);
    processInBlocks (effect, constantSignal (400, 1.0f), { 256 });

    setParameter (effect, "bypass", 1.0f);
    // reset while bypassed must clear the dry delay yet keep the dry weight at 1, with no ramp.
    effect.reset();

    const auto output = processInBlocks (effect, constantSignal (400, 1.0f), { 256 });
    EXPECT_EQ (output.getSample (0, latency - 1), 0.0f); // the dry ring was cleared
    EXPECT_EQ (output.getSample (0, latency), 1.0f);
}

TEST (AudioPath, aNonFiniteChunkIsSilencedAndResetsTheEffectOnce)
{
    FixtureEffect effect;
    effect.prepareToPlay (48000.0, 128);
    // The NaN at sample 5 lands in the first 128-sample chunk. That whole chunk is zeroed and the
    // effect is reset once, while later chunks pass the 0.5 input.
    effect.nanAtSample = 5;

    const auto output = processInBlocks (effect, constantSignal (300, 0.5f), { 300 });

    EXPECT_EQ (effect.resets, 1);
    for (int i = 0; i < 128; ++i)
        ASSERT_EQ (output.getSample (0, i), 0.0f) << i;
    for (int i = 128; i < 300; ++i)
        ASSERT_EQ (output.getSample (1, i), 0.5f) << i;
}

TEST (AudioPath, outputPeakCoversTheWholeBlockAfterTheCrossfade)
{
    FixtureEffect effect;
    effect.prepareToPlay (48000.0, 128);
    // With gain 1.5, the 0.6 input sample at 250 yields an output peak of 0.9.
    setParameter (effect, "gain", 0.75f); // gain 1.5

    auto input = constantSignal (300, 0.1f);
    input.setSample (1, 250, 0.6f); // in the last chunk

    processInBlocks (effect, input, { 300 });
    EXPECT_NEAR (effect.takeOutputPeak(), 0.9f, 1.0e-6f);

    // The next block's output peak is 0.2 × 1.5 = 0.3. The input peak keeps the larger 0.6 from
    // the earlier block, which was never taken, and reads 0 once taken.
    processInBlocks (effect, constantSignal (64, 0.2f), { 64 });
    EXPECT_NEAR (effect.takeOutputPeak(), 0.3f, 1.0e-6f);
    EXPECT_NEAR (effect.takeInputPeak(), 0.6f, 1.0e-6f); // kept until the editor takes it
    EXPECT_EQ (effect.takeInputPeak(), 0.0f);
}
