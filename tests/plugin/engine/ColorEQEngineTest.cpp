/*
 * Tests for the tone-colouring EQ engine, driven the way a host would drive it and checked against
 * numbers measured from its output. The helpers prepare an engine, push a stereo sine through it
 * with `run`, and fit a sine to the settled half of the output. `eqGainDb` subtracts a cached
 * neutral measurement, so that EQ corners can be checked to 0.02 dB. The other tests read the
 * engine's public state directly: latency and oversampling per rate, smoothing constants, drive
 * curve, control periods, mode fades and filter glides. Some tests call `updateControl`
 * themselves, so one call is one control period.
 */
#include "ColorEQEngine.h"

#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <memory>

using namespace engine_test;

namespace
{
    // Prepares for host blocks of up to 512 samples and only then assigns the parameter set, so
    // every test starts from a freshly reset engine that holds the requested settings.
    std::unique_ptr<ColorEQEngine> preparedEngine (double rate, const ColorEQParams& params = {})
    {
        auto engine = std::make_unique<ColorEQEngine>();
        engine->prepare (rate, 512);
        engine->params = params;
        return engine;
    }

    // Level in dB of the sine at hz that the engine makes of a small one,
    // fitted once every filter has settled.
    double responseDb (const ColorEQParams& params, double hz, double rate = 48000.0)
    {
        // At 48 kHz, n is 19200 samples (0.4 s). The fit uses samples 9600 to 19200, the second
        // half, so that the filters' start-up transient and the 112-sample latency fall outside
        // the window.
        const auto engine = preparedEngine (rate, params);
        const auto n = static_cast<std::size_t> (rate * 0.4);
        // A small amplitude of 0.01 keeps the drive stage close to linear, so the fitted level
        // reflects the filters rather than any saturation.
        const auto out = run (*engine, stereoSine (n, hz, rate, 0.01));
        const auto fit = signal_analysis::fitSine (slice (out.left, n / 2, n), hz / rate);
        return signal_analysis::toDecibels (fit.amplitude / 0.01);
    }

    // The same relative to neutral settings, which takes out what the chain
    // adds at every setting (the DC blocker, the makeup gain, the oversampler's ripple).
    double eqGainDb (const ColorEQParams& params, double hz)
    {
        // The cache is static, so it lives for the whole test binary and is shared by every test
        // that calls `eqGainDb`. The key includes the drive because the neutral chain's level
        // depends on it. Only the default 48 kHz rate is ever measured, so the rate is left out of
        // the key.
        static std::map<std::pair<float, double>, double> neutralResponses;
        const auto key = std::make_pair (params.drive, hz);

        if (neutralResponses.count (key) == 0)
        {
            // The neutral set keeps the caller's drive and takes defaults for everything else.
            // Subtracting its level at the same frequency leaves only what the EQ settings
            // themselves change.
            ColorEQParams neutral;
            neutral.drive = params.drive;
            neutralResponses[key] = responseDb (neutral, hz);
        }

        return responseDb (params, hz) - neutralResponses[key];
    }

    // Drive 0 is the bottom of the drive range. Later tests expect this to give the smallest drive
    // gain, which keeps the saturation weakest while EQ curves are measured.
    ColorEQParams lightDrive()
    {
        ColorEQParams p;
        p.drive = 0.0f;
        return p;
    }
}

// Each host rate must map to the same 112-sample latency at the host rate. For example, 88200
// oversampled by 4 adds a 3-sample wet delay, and 176400 by 2 adds 13. Rates outside the list,
// such as 1234.5678 and NaN, fall back to the 48 kHz choice of factor 8 with no extra delay.
TEST (ColorEQEngine, hostRateChoosesOversamplingAndWetDelayForA112SampleLatency)
{
    struct Case { double rate; int factor; int wetDelay; };
    const Case cases[] = { { 44100, 8, 0 }, { 48000, 8, 0 }, { 88200, 4, 3 }, { 96000, 4, 3 },
                           { 176400, 2, 13 }, { 192000, 2, 13 }, { 1234.5678, 8, 0 },
                           { std::numeric_limits<double>::quiet_NaN(), 8, 0 } };

    for (const auto& c : cases)
    {
        ColorEQEngine engine;
        engine.prepare (c.rate, 512);
        EXPECT_EQ (engine.oversamplingFactor, c.factor) << c.rate;
        EXPECT_EQ (engine.wetDelaySamples, c.wetDelay) << c.rate;
        EXPECT_EQ (engine.latencySamples, 112) << c.rate;

        // A NaN rate makes `oversampledRate` NaN as well, and NaN never compares equal to
        // anything, so that check is skipped for it.
        if (! std::isnan (c.rate))
        {
            EXPECT_EQ (engine.oversampledRate, c.rate * c.factor);
        }
    }
}

// These numbers only need to match at 48 kHz. `modeFadeStep`, 8.6806e-5, equals 1/11520, which is
// 1440 samples (the 30 ms fade measured further down) times the factor 8 chosen at this rate.
TEST (ColorEQEngine, smoothingFadeAndDcBlockerConstantsAt48k)
{
    ColorEQEngine engine;
    engine.prepare (48000.0, 512);

    EXPECT_NEAR (engine.coeff15ms, 0.021977, 1e-6);
    EXPECT_NEAR (engine.coeff10ms, 0.032784, 1e-6);
    EXPECT_NEAR (engine.channels[0].dcCoefficient, 0.998953, 1e-6);
    EXPECT_NEAR (engine.modeFadeStep, 8.6806e-5, 1e-9);
    // 128 is the smallest power of two the `DelayRing` sizing rule gives for any minimum from 65
    // to 128, which covers the 112-sample latency.
    EXPECT_EQ (engine.channels[1].dryDelay.buffer.size(), 128u);
    EXPECT_EQ (engine.channels[1].wetDelay.buffer.size(), 128u);
}

// 0.125893 and 7.943283 are −18 dB and +18 dB as amplitudes. The middle values are not evenly
// spaced in dB; 0.5 gives about −3.2 dB, not 0, which is what "bent" refers to. Drive is clamped
// before the curve is applied: −1 acts like 0, 2 acts like 1, and NaN also acts like 0.
TEST (ColorEQEngine, driveGainFollowsTheBentCurveAndClampsItsInput)
{
    struct Case { float drive; double gain; };
    const Case cases[] = { { 0.0f, 0.125893 }, { 0.25f, 0.268225 }, { 0.5f, 0.688652 }, { 0.75f, 2.130591 },
                           { 1.0f, 7.943283 }, { -1.0f, 0.125893 }, { 2.0f, 7.943283 },
                           { std::numeric_limits<float>::quiet_NaN(), 0.125893 } };

    for (const auto& c : cases)
    {
        ColorEQEngine engine;
        engine.params.drive = c.drive;
        EXPECT_NEAR (engine.computeDriveGain(), c.gain, 1e-6) << c.drive;
    }
}

// With default parameters, every biquad section must reduce to m0 = 1 and m1 = m2 = 0, which
// passes the signal through unchanged. Right after a reset, each smoothed gain must start already
// at its end value and the mode fade must be complete, so the first block does not ramp.
TEST (ColorEQEngine, neutralSettingsDesignPassThroughSectionsAndNothingRampsAfterAReset)
{
    auto engine = preparedEngine (48000.0);
    engine->updateControl();

    for (int i = 0; i < FilterCoefficients::numSections; ++i)
    {
        const auto& c = engine->coefficients[i];
        EXPECT_EQ (c.m1, 0.0f) << i;
        EXPECT_EQ (c.m2, 0.0f) << i;
        EXPECT_EQ (c.m0, 1.0f) << i;
        EXPECT_TRUE (engine->sectionUnchanged[static_cast<std::size_t> (i)]) << i;
    }

    EXPECT_EQ (engine->driveGainStart, engine->driveGainEnd);
    EXPECT_EQ (engine->mixStart, engine->mixEnd);
    EXPECT_EQ (engine->outputGainStart, engine->outputGainEnd);
    EXPECT_EQ (engine->modeFade, 1.0f);
}

TEST (ColorEQEngine, eqCornersMeasuredOnSines)
{
    struct Case { const char* what; std::function<void (ColorEQParams&)> set; double hz; double expectedDb; double tolerance; };

    const Case cases[] = {
        { "low shelf boost at its corner", [] (auto& p) { p.lowGain = 18.0f; }, 95.0, 9.0, 0.02 },
        { "low shelf cut at its corner", [] (auto& p) { p.lowGain = -18.0f; }, 95.0, -9.0, 0.02 },
        { "bold low shelf at its corner", [] (auto& p) { p.lowGain = 18.0f; p.curve = 1; }, 95.0, 9.0, 0.02 },
        { "high shelf boost at its corner", [] (auto& p) { p.highGain = 18.0f; }, 3900.0, 9.0, 0.02 },
        { "bold high shelf cut at its corner", [] (auto& p) { p.highGain = -18.0f; p.curve = 1; }, 3900.0, -9.0, 0.02 },
        { "bell at its centre", [] (auto& p) { p.midGain = 18.0f; }, 1000.0, 18.0, 0.02 },
        { "bold bell cut at its centre", [] (auto& p) { p.midGain = -12.0f; p.midFreq = 300.0f; p.curve = 1; }, 300.0, -12.0, 0.02 },
        { "high-pass at its cutoff", [] (auto& p) { p.hpfOn = true; p.hpfFreq = 80.0f; }, 80.0, -3.01, 0.02 },
        { "high-pass at a higher cutoff", [] (auto& p) { p.hpfOn = true; p.hpfFreq = 400.0f; }, 400.0, -3.01, 0.02 },
        { "low-pass at its cutoff", [] (auto& p) { p.lpfOn = true; p.lpfFreq = 2000.0f; }, 2000.0, -3.01, 0.02 },
        { "low-pass at a higher cutoff", [] (auto& p) { p.lpfOn = true; p.lpfFreq = 12000.0f; }, 12000.0, -3.01, 0.02 },
    };

    for (const auto& c : cases)
    {
        auto p = lightDrive();
        c.set (p);
        EXPECT_NEAR (eqGainDb (p, c.hz), c.expectedDb, c.tolerance) << c.what;
    }
}

// Using the same frequencies and opposite gains, the boost and cut responses must be mirror images
// in dB to within 0.02 dB, at frequencies spread from 40 Hz to 9 kHz.
TEST (ColorEQEngine, aCutMirrorsTheSameBoost)
{
    for (const auto hz : { 40.0, 150.0, 700.0, 2500.0, 9000.0 })
    {
        auto boost = lightDrive(), cut = lightDrive();
        boost.lowGain = 12.0f;  boost.midGain = 9.0f;  boost.highGain = 15.0f;  boost.midFreq = 800.0f;
        cut.lowGain = -12.0f;   cut.midGain = -9.0f;   cut.highGain = -15.0f;   cut.midFreq = 800.0f;
        boost.curve = cut.curve = 1;

        EXPECT_NEAR (eqGainDb (boost, hz), -eqGainDb (cut, hz), 0.02) << hz;
    }
}

// With mix 0, the heavy low boost and full drive must not be audible at all. Comparing with
// `ASSERT_EQ` requires the output to be the input delayed by exactly 112 samples and scaled by the
// output gain, bit for bit, at every rate.
TEST (ColorEQEngine, atMixZeroTheOutputIsTheInputExactly112SamplesLateTimesTheOutputGain)
{
    for (const auto rate : { 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 })
    {
        ColorEQParams p;
        p.mix = 0.0f;
        p.outputGain = -7.5f;
        p.lowGain = 12.0f;
        p.drive = 1.0f;
        const auto engine = preparedEngine (rate, p);

        const auto input = stereoSine (2000, 997.0, rate, 0.5);
        const auto out = run (*engine, input, { 100 });
        // Converts −7.5 dB to an amplitude in float, the same way the expected output is computed,
        // so the exact comparison can hold.
        const auto gain = std::pow (10.0f, -7.5f * 0.05f);

        for (std::size_t i = 0; i < out.size(); ++i)
        {
            const auto expectedLeft = i < 112 ? 0.0f : input.left[i - 112] * gain;
            const auto expectedRight = i < 112 ? 0.0f : input.right[i - 112] * gain;
            ASSERT_EQ (out.left[i], expectedLeft) << rate << " sample " << i;
            ASSERT_EQ (out.right[i], expectedRight) << rate << " sample " << i;
        }
    }
}

// An impulse at sample 200 must produce its largest magnitude at sample 312, which is 200 plus the
// 112-sample latency, at every rate. It must also keep most of its 0.5 height.
TEST (ColorEQEngine, atMixOneAnImpulsePeaks112SamplesLate)
{
    for (const auto rate : { 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 })
    {
        const auto engine = preparedEngine (rate, lightDrive());
        Stereo input (600);
        input.left[200] = input.right[200] = 0.5f;
        const auto out = run (*engine, input);

        const auto peak = std::max_element (out.left.begin(), out.left.end(),
                                            [] (float a, float b) { return std::abs (a) < std::abs (b); });
        EXPECT_EQ (peak - out.left.begin(), 312) << rate;
        EXPECT_GT (*peak, 0.4f) << rate;
    }
}

TEST (ColorEQEngine, aConstantInputDiesAwayWithTheDcBlocker)
{
    // One second of constant 0.25 goes through the chain. At sample 150, just past the latency,
    // the output must still be near the input level. By the end the DC blocker must have pulled it
    // below 1e-3.
    const auto engine = preparedEngine (48000.0, lightDrive());
    const auto out = run (*engine, Stereo (48000, 0.25f));

    EXPECT_GT (out.left[150], 0.2f);
    EXPECT_LT (std::abs (out.left.back()), 1e-3f);
    EXPECT_LT (std::abs (out.right.back()), 1e-3f);
}

// The reference renders 512-sample blocks; the test then renders with blocks of 1, 15, 17 and 100
// samples. The output must match exactly, so control periods, smoothers and fades cannot depend on
// where host blocks begin or end.
TEST (ColorEQEngine, outputIsBitIdenticalForAnySplitIntoBlocks)
{
    const auto input = stereoSine (6000, 331.0, 48000.0, 0.6);
    constexpr std::size_t changeAt = 512;

    // Blocks of one size, cut short once to meet the parameter change, which
    // keeps smoothers, ramps and a drive-mode fade running across periods and calls.
    const auto render = [&] (std::size_t size)
    {
        auto engine = preparedEngine (48000.0);
        auto out = input;

        for (std::size_t start = 0; start < out.size();)
        {
            if (start == changeAt)
            {
                engine->params.mode = 2;
                engine->params.drive = 0.9f;
                engine->params.lowGain = 9.0f;
                engine->params.midFreq = 3000.0f;
                engine->params.hpfOn = true;
                engine->params.lpfOn = true;
                engine->params.mix = 0.7f;
                engine->params.outputGain = -3.0f;
            }

            // Each block is cut short at sample 512, so every block size sees the parameter change
            // at the same sample. Without this cut, the sizes that do not divide 512 would change
            // parameters at different samples.
            const auto end = std::min (start + size, start < changeAt ? changeAt : out.size());
            engine->process (out.left.data() + start, out.right.data() + start, static_cast<int> (end - start));
            start = end;
        }

        return out;
    };

    const auto reference = render (512);

    for (const std::size_t size : { std::size_t { 1 }, std::size_t { 15 }, std::size_t { 17 }, std::size_t { 100 } })
    {
        const auto out = render (size);
        EXPECT_EQ (out.left, reference.left) << size;
        EXPECT_EQ (out.right, reference.right) << size;
    }
}

// Calls with 0 or a negative count must leave the period counter at 0 and the buffer untouched. A
// 100-sample call must leave 12 samples of the current control period, and 5 more samples must
// leave 7, so a period carries over from one call to the next.
TEST (ColorEQEngine, controlPeriodsRunOnAcrossCallsAndEmptyCallsChangeNothing)
{
    auto engine = preparedEngine (48000.0);
    Stereo buffer (100, 0.1f);

    engine->process (buffer.left.data(), buffer.right.data(), 0);
    engine->process (buffer.left.data(), buffer.right.data(), -5);
    EXPECT_EQ (engine->controlSamplesLeft, 0);
    EXPECT_EQ (buffer.left[0], 0.1f);

    engine->process (buffer.left.data(), buffer.right.data(), 100);
    EXPECT_EQ (engine->controlSamplesLeft, 12);

    engine->process (buffer.left.data(), buffer.right.data(), 5);
    EXPECT_EQ (engine->controlSamplesLeft, 7);
}

// Modes 0, 1 and 2 are Tape, Tube and Sat. A new target during a fade must freeze the blend that
// is currently audible: with `modeFade` at 0.5, the weights stay half Tape and half Tube,
// `sourceMode` becomes −1 to mark a frozen mix, and the fade to Sat restarts from 0.
TEST (ColorEQEngine, aModeChangeDuringAFadeFreezesTheBlendThatSounds)
{
    auto engine = preparedEngine (48000.0);
    engine->updateControl();
    EXPECT_EQ (engine->sourceMode, 0);

    engine->params.mode = 1;
    engine->updateControl();
    EXPECT_EQ (engine->targetMode, 1);
    EXPECT_EQ (engine->sourceMode, 0);
    EXPECT_EQ (engine->modeFade, 0.0f);

    engine->modeFade = 0.5f;   // smoothstep 0.5: half Tape, half Tube
    engine->params.mode = 2;
    engine->updateControl();
    EXPECT_EQ (engine->modeWeights[0], 0.5);
    EXPECT_EQ (engine->modeWeights[1], 0.5);
    EXPECT_EQ (engine->modeWeights[2], 0.0);
    EXPECT_EQ (engine->sourceMode, -1);
    EXPECT_EQ (engine->targetMode, 2);
    EXPECT_EQ (engine->modeFade, 0.0f);

    // Modes other than Tube and Sat are Tape; a mode set and set back between periods does nothing.
    engine->modeFade = 1.0f;
    // Mode 7 is treated as Tape, so the target becomes 0 and the finished Sat becomes the source.
    // Setting mode 0 next keeps the same target, so `modeFade` stays at 1 and no new fade starts.
    engine->params.mode = 7;
    engine->updateControl();
    EXPECT_EQ (engine->targetMode, 0);
    EXPECT_EQ (engine->sourceMode, 2);
    engine->modeFade = 1.0f;
    engine->params.mode = 0;
    engine->updateControl();
    EXPECT_EQ (engine->modeFade, 1.0f);
}

// 30 ms at 48 kHz is 1440 samples. The engine is fed one sample per call and the loop stops as
// soon as `modeFade` reaches 1, with a cap at the 4000-sample input length. The 512 silent samples
// beforehand let smoothing from the reset settle first.
TEST (ColorEQEngine, aDriveModeFadeLasts30msOfAudio)
{
    ColorEQParams p;
    p.drive = 0.8f;
    auto engine = preparedEngine (48000.0, p);
    const auto input = stereoSine (4000, 200.0, 48000.0, 0.5);
    run (*engine, Stereo (512, 0.0f));

    engine->params.mode = 1;
    Stereo chunk (1);
    int samples = 0;

    do
    {
        chunk.left[0] = input.left[static_cast<std::size_t> (samples)];
        chunk.right[0] = input.right[static_cast<std::size_t> (samples)];
        engine->process (chunk.left.data(), chunk.right.data(), 1);
        ++samples;
    }
    while (engine->modeFade < 1.0f && samples < 4000);

    EXPECT_NEAR (samples, 1440, 2);
}

// After the switch is turned off, `smoothingStage1.hpfAmount` must stay at 1 while the smoothed
// log cutoff is still above log 6, meaning 6 Hz; the loop is capped at 1000 periods. After 2000
// further periods the filter must be fully off, with a pass-through high-pass section. An engine
// that was never switched on must start disengaged.
TEST (ColorEQEngine, theHighPassDisengagesOnlyOnceItsCutoffHasGlidedDown)
{
    ColorEQParams p;
    p.hpfOn = true;
    p.hpfFreq = 300.0f;
    auto engine = preparedEngine (48000.0, p);
    engine->updateControl();
    EXPECT_EQ (engine->smoothed.hpfAmount, 1.0);

    engine->params.hpfOn = false;
    int periods = 0;

    while (engine->smoothed.logHpfFreq > std::log (6.0) && periods < 1000)
    {
        engine->updateControl();
        ++periods;
        EXPECT_EQ (engine->smoothingStage1.hpfAmount, 1.0) << periods;
    }

    for (int i = 0; i < 2000; ++i)
        engine->updateControl();

    EXPECT_EQ (engine->smoothed.hpfAmount, 0.0);
    EXPECT_EQ (engine->coefficients.highPass.m1, 0.0f);
    EXPECT_EQ (engine->coefficients.highPass.m2, 0.0f);

    // Off at a reset: disengaged from the first period.
    auto fresh = preparedEngine (48000.0);
    fresh->updateControl();
    EXPECT_EQ (fresh->smoothed.hpfAmount, 0.0);
}

// At unusual rates the oversampling factor is 8, so a 200 Hz host rate gives fs = 1600. There, 10
// kHz is above 0.4·fs, so the bell's g must be at least tan(0.4π) ≈ 3.08 rather than a value
// folded back from beyond Nyquist. Every section's g must stay finite and between 0 and 10.
TEST (ColorEQEngine, ratesFarBelowTheUsualOnesKeepEveryDesignedFrequencyBelowNyquist)
{
    ColorEQParams p;
    p.midFreq = 10000.0f;
    p.midGain = 12.0f;
    p.highGain = 12.0f;
    p.lpfOn = true;
    p.lpfFreq = 20000.0f;
    p.hpfOn = true;
    p.hpfFreq = 20.0f;

    for (const auto rate : { 1234.5678, 200.0, 8000.0 })
    {
        const auto engine = preparedEngine (rate, p);
        engine->updateControl();

        for (int i = 0; i < FilterCoefficients::numSections; ++i)
        {
            const auto& c = engine->coefficients[i];
            EXPECT_TRUE (std::isfinite (c.g) && c.g > 0.0f && c.g < 10.0f) << rate << " section " << i << " g " << c.g;
        }

        // Held near the top of the band, not folded back down into it.
        const auto fs = engine->oversampledRate;
        EXPECT_GE (engine->coefficients.midBell.g, 0.999 * std::tan (signal_analysis::pi * std::min (10000.0 / fs, 0.4))) << rate;
        EXPECT_GE (engine->coefficients.lowPass.g, 0.999 * std::tan (signal_analysis::pi * std::min (20000.0 / fs, 0.4))) << rate;

        // Two seconds of a sine at a tenth of the rate must produce an output that stays finite,
        // peaks below 4, and keeps an RMS above 0.01 in its second half.
        const auto out = run (*engine, stereoSine (static_cast<std::size_t> (rate * 2), rate / 10.0, rate, 0.5));
        const auto peak = std::abs (*std::max_element (out.left.begin(), out.left.end(),
                                                       [] (float a, float b) { return std::abs (a) < std::abs (b); }));
        EXPECT_TRUE (std::isfinite (peak) && peak < 4.0f) << rate;
        EXPECT_GT (signal_analysis::rms (slice (out.left, out.size() / 2, out.size())), 0.01) << rate;
    }
}
