/*
 * Tests the effect through its plugin interface: each test builds fresh effects with
 * createPluginFilter, sets parameters in their own units through the normalised values a host
 * would send, and runs audio through processInBlocks. The checks cover a fixed 112-sample latency
 * at every rate, exact alignment of the dry path, and parameter changes held back by a
 * ScopedBulkUpdate. They also cover a preset load that fades in only after a warm-up while a plain
 * knob move acts at once, processBlock allocating nothing once prepared, plain pass-through after
 * a failed preparation, and finite output at a very low rate. Parameters are set before
 * prepareToPlay so the prepared state already reflects them.
 */
#include "processor/FxProcessor.h"
#include "processor/ProcessorTestSupport.h"
#include "support/AllocationCounter.h"
#include "common/ExactlyEqual.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <memory>

namespace
{
    // Expected latency in samples at every rate; the tests check the reported value and also the
    // index at which the delayed input appears in the output.
    constexpr int latency = 112;

    std::unique_ptr<quill::FxProcessor> createEffect()
    {
        // The unique_ptr owns the plugin until the cast succeeds, so if it is not an FxProcessor
        // it is still deleted when this pointer goes out of scope.
        std::unique_ptr<juce::AudioProcessor> plugin (createPluginFilter());
        auto* effect = dynamic_cast<quill::FxProcessor*> (plugin.get());

        if (effect == nullptr)
            return {};

        // Released only after the cast succeeded, so the object is owned by exactly one smart
        // pointer at every moment.
        plugin.release();
        return std::unique_ptr<quill::FxProcessor> (effect);
    }

    // Sets a parameter in its own units, as the host would through the normalised value.
    void set (quill::FxProcessor& effect, const char* id, float value)
    {
        auto* p = effect.getValueTreeState().getParameter (id);
        // For example, an output gain of -4.5 dB is mapped onto the parameter's 0 to 1 range, so
        // range and skew handling are exercised the way a host would exercise them.
        p->setValueNotifyingHost (p->convertTo0to1 (value));
    }

    juce::AudioBuffer<float> sineSignal (int numSamples, double hz, double rate, float amplitude)
    {
        juce::AudioBuffer<float> buffer (2, numSamples);

        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < numSamples; ++i)
                buffer.setSample (channel, i, amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * hz * i / rate + channel));

        return buffer;
    }

    // Exact comparison of both channels over samples [from, to); only the first two channels are
    // looked at.
    bool sameSamples (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int from, int to)
    {
        for (int channel = 0; channel < 2; ++channel)
            for (int i = from; i < to; ++i)
                if (! quill::exactlyEqual (a.getSample (channel, i), b.getSample (channel, i)))
                    return false;

        return true;
    }

    // Scans channel 0 only and returns the first index where the buffers differ, or -1 when every
    // sample matches; callers read a result of at least 0 as "the outputs differ".
    int firstDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
    {
        for (int i = 0; i < a.getNumSamples(); ++i)
            if (! quill::exactlyEqual (a.getSample (0, i), b.getSample (0, i)))
                return i;

        return -1;
    }

    // Counts only the change notifications that flag a latency change; parameter changes are
    // ignored.
    struct LatencyListener : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
        {
            latencyChanges += details.latencyChanged ? 1 : 0;
        }

        int latencyChanges = 0;
    };
}

// The latency must already be right before any preparation, and re-preparing at other rates,
// rising and then falling back to 48 kHz, must neither change it nor send a notification.
TEST (ColorEQPlugin, reportsA112SampleLatencyFromTheStartAndNeverAChange)
{
    auto effect = createEffect();
    ASSERT_NE (effect, nullptr);
    EXPECT_EQ (effect->getLatencySamples(), latency);
    LatencyListener listener;
    effect->addListener (&listener);

    for (const auto rate : { 44100.0, 88200.0, 176400.0, 192000.0, 48000.0 })
    {
        effect->prepareToPlay (rate, 512);
        EXPECT_EQ (effect->getLatencySamples(), latency) << rate;
    }

    EXPECT_EQ (listener.latencyChanges, 0);
    effect->removeListener (&listener);
}

TEST (ColorEQPlugin, totalLatencyIs112SamplesAtEveryRate)
{
    for (const auto rate : { 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 })
    {
        // Mix 0: the input, exactly 112 samples late, times the output gain.
        {
            auto effect = createEffect();
            set (*effect, "mix", 0.0f);
            set (*effect, "output", -4.5f);
            // A large low-shelf boost would show in the output if any of the processed path leaked
            // through at mix 0.
            set (*effect, "low", 9.0f);
            effect->prepareToPlay (rate, 512);

            const auto input = sineSignal (3000, 1234.0, rate, 0.5f);
            // A block size of 77 does not divide 512, so the delay has to carry correctly across
            // block boundaries that fall at uneven places.
            const auto out = processInBlocks (*effect, input, { 512, 77 });
            // Decibels to linear: 10^(-4.5 × 0.05) = 10^-0.225, about 0.596; the assertion below
            // uses exact equality, so the dry path must be a pure delay and one multiply by this
            // gain.
            const auto gain = std::pow (10.0f, -4.5f * 0.05f);

            for (int channel = 0; channel < 2; ++channel)
                for (int i = 0; i < out.getNumSamples(); ++i)
                    ASSERT_EQ (out.getSample (channel, i), i < latency ? 0.0f : input.getSample (channel, i - latency) * gain)
                        << rate << " channel " << channel << " sample " << i;
        }

        // Mix 1: an impulse comes out with its peak 112 samples late.
        {
            auto effect = createEffect();
            set (*effect, "drive", 0.0f);
            effect->prepareToPlay (rate, 512);

            juce::AudioBuffer<float> input (2, 1024);
            input.clear();
            // An impulse at sample 300 in both channels; with the latency its peak is expected at
            // sample 412.
            input.setSample (0, 300, 0.5f);
            input.setSample (1, 300, 0.5f);
            const auto out = processInBlocks (*effect, input, { 512 });

            for (int channel = 0; channel < 2; ++channel)
            {
                const auto* samples = out.getReadPointer (channel);
                // Compares absolute values so that a negative peak still counts as the peak.
                const auto peak = std::max_element (samples, samples + out.getNumSamples(),
                                                    [] (float a, float b) { return std::abs (a) < std::abs (b); });
                EXPECT_EQ (peak - samples, 300 + latency) << rate;
            }
        }
    }
}

// Two identical effects see the same input; one has its parameters rewritten inside a
// ScopedBulkUpdate, and the outputs must match while the update is open and differ soon after it
// closes.
TEST (ColorEQPlugin, aBlockReadDuringABulkUpdateKeepsThePreviousValuesAndBypass)
{
    auto changed = createEffect(), untouched = createEffect();

    for (auto* e : { changed.get(), untouched.get() })
    {
        set (*e, "mix", 0.0f);
        e->prepareToPlay (48000.0, 256);
    }

    const auto input = sineSignal (256, 440.0, 48000.0, 0.5f);
    // A first block primes both effects with the same history before anything changes.
    auto a = processInBlocks (*changed, input, { 256 });
    auto b = processInBlocks (*untouched, input, { 256 });

    {
        // Rewritten while the update is open: this block must not see it.
        const quill::FxProcessor::ScopedBulkUpdate update (*changed);
        set (*changed, "output", -12.0f);
        set (*changed, "bypass", 1.0f);
        a = processInBlocks (*changed, input, { 256 });
        b = processInBlocks (*untouched, input, { 256 });
        EXPECT_TRUE (sameSamples (a, b, 0, a.getNumSamples()));
    }

    a = processInBlocks (*changed, input, { 256 });
    b = processInBlocks (*untouched, input, { 256 });
    // At least 0 means the outputs now differ; below 16 means the deferred change takes effect
    // near the start of the first block after the update closes.
    EXPECT_GE (firstDifference (a, b), 0);
    EXPECT_LT (firstDifference (a, b), 16);
}

TEST (ColorEQPlugin, aPresetLoadCrossfadesAfterTheWarmupWhileAKnobMoveGlidesAtOnce)
{
    auto preset = createEffect(), knob = createEffect(), untouched = createEffect();

    for (auto* e : { preset.get(), knob.get(), untouched.get() })
    {
        set (*e, "mix", 0.0f);
        e->prepareToPlay (48000.0, 256);
    }

    const auto input = sineSignal (256, 440.0, 48000.0, 0.5f);
    const auto warmup = sineSignal (3072, 440.0, 48000.0, 0.5f);

    // One block through each effect so all three share the same state before the changes.
    for (auto* e : { preset.get(), knob.get(), untouched.get() })
        processInBlocks (*e, input, { 256 });

    {
        const quill::FxProcessor::ScopedBulkUpdate update (*preset);
        set (*preset, "output", -1.0f);
        preset->setPresetInfo ("factory", "Default");   // what a preset load does last
    }

    // The same change without a bulk update, as a knob move would arrive.
    set (*knob, "output", -1.0f);

    // The 3072 samples run in 12 blocks of 256, long enough to cover the warm-up and the start of
    // the fade.
    const auto p = processInBlocks (*preset, warmup, { 256 });
    const auto k = processInBlocks (*knob, warmup, { 256 });
    const auto u = processInBlocks (*untouched, warmup, { 256 });

    // Untouched through the 960 samples of the warm-up, then the fade starts from weight 0.
    EXPECT_GT (firstDifference (p, u), 960);
    // The difference must start within 240 samples after the 960-sample warm-up, so the crossfade
    // has to begin promptly once it is due.
    EXPECT_LT (firstDifference (p, u), 1200);
    // The knob effect must differ within the first 16 samples, with no warm-up.
    EXPECT_GE (firstDifference (k, u), 0);
    EXPECT_LT (firstDifference (k, u), 16);
}

TEST (ColorEQPlugin, processBlockAllocatesNothingAfterPreparation)
{
    {
        // Confirms that the counter sees allocations made on this thread; otherwise a total of
        // zero later on would prove nothing.
        const allocation_counter::Scope counting;
        auto probe = std::make_unique<int> (1);
        ASSERT_EQ (counting.allocations(), 1) << "the counter must see this thread's allocations";
    }

    auto effect = createEffect();
    effect->prepareToPlay (48000.0, 512);
    const auto input = sineSignal (512, 300.0, 48000.0, 0.5f);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    int64_t allocations = 0;

    // Glides, crossfades, held crossfades, a mode fade and bypass ramps.
    const std::function<void (quill::FxProcessor&)> changes[] = {
        [] (auto&) {},
        [] (auto& e) { set (e, "curve", 1.0f); },
        [] (auto& e) { set (e, "drive", 1.0f); },
        [] (auto& e) { set (e, "mode", 2.0f); set (e, "hpf", 1.0f); },
        [] (auto& e) { set (e, "low", 12.0f); set (e, "lpf", 1.0f); set (e, "bypass", 1.0f); },
        [] (auto& e) { e.setCurrentProgram (3); },
        [] (auto& e) { set (e, "bypass", 0.0f); set (e, "drive", 0.1f); },
    };

    // Three rounds, so each change also runs from the state the previous round left behind, such
    // as bypass on followed by a program change.
    for (int round = 0; round < 3; ++round)
    {
        for (const auto& change : changes)
        {
            change (*effect);

            // Four blocks of 512 after each change give ramps and fades 2048 samples in which to
            // run and finish.
            for (int block = 0; block < 4; ++block)
            {
                // The buffer is refilled before the counting scope opens, so only processBlock's
                // own allocations are counted.
                buffer.makeCopyOf (input, true);
                const allocation_counter::Scope counting;
                effect->processBlock (buffer, midi);
                allocations += counting.allocations();
            }
        }
    }

    EXPECT_EQ (allocations, 0);
}

TEST (ColorEQPlugin, aFailedPreparationPassesAudioThroughUntilALaterOneSucceeds)
{
    auto effect = createEffect();
    effect->prepareToPlay (48000.0, 512);
    ASSERT_EQ (effect->getLatencySamples(), latency);

    {
        // Out of memory: whatever the engines try to allocate fails.
        const allocation_counter::Scope failing (allocation_counter::Scope::Mode::fail);
        // Preparation must absorb the failed allocations rather than throw to the host.
        EXPECT_NO_THROW (effect->prepareToPlay (96000.0, 512));
    }

    // A latency of 0 reports the pass-through state to the host.
    EXPECT_EQ (effect->getLatencySamples(), 0);
    const auto input = sineSignal (1024, 500.0, 96000.0, 0.5f);
    const auto passed = processInBlocks (*effect, input, { 512 });
    // Exact equality: in this state the audio comes out untouched.
    EXPECT_TRUE (sameSamples (passed, input, 0, input.getNumSamples()));

    // A later preparation with memory available must restore the full latency.
    effect->prepareToPlay (96000.0, 512);
    EXPECT_EQ (effect->getLatencySamples(), latency);
    set (*effect, "mix", 0.0f);
    effect->reset();
    const auto delayed = processInBlocks (*effect, input, { 512 });
    // At mix 0 only the delayed dry path remains, so output sample 117 equals input sample 5.
    EXPECT_EQ (delayed.getSample (0, latency + 5), input.getSample (0, 5));
}

TEST (ColorEQPlugin, ratesFarBelowTheUsualOnesStillProcessFinitely)
{
    auto effect = createEffect();
    set (*effect, "drive", 1.0f);
    set (*effect, "hpf", 1.0f);
    set (*effect, "lpf", 1.0f);
    // The 10 kHz mid frequency lies far above this rate's Nyquist frequency of about 617 Hz,
    // together with full drive and both filters switched on.
    set (*effect, "midfreq", 10000.0f);
    set (*effect, "mid", 12.0f);
    effect->prepareToPlay (1234.5678, 512);
    EXPECT_EQ (effect->getLatencySamples(), latency);

    const auto out = processInBlocks (*effect, sineSignal (4096, 50.0, 1234.5678, 0.5f), { 512 });
    // RMS of the second half only, past the latency and the settling at the start.
    const auto level = out.getRMSLevel (0, 2048, 2048);
    EXPECT_TRUE (std::isfinite (level));
    EXPECT_GT (level, 0.01f);
    // A peak below 4 bounds the output despite the +12 dB mid boost and full drive.
    EXPECT_LT (out.getMagnitude (0, out.getNumSamples()), 4.0f);
}
