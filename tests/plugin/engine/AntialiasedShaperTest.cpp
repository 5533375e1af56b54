/*
 * Tests the antialiased drive stage in three layers: shaper_oracle::Channel, the
 * one-sample-at-a-time reference, is checked for its small-signal response, its settled level, its
 * mode fades and reset. HalfBandOversampler then runs a 15 kHz sine through that oracle and, for
 * comparison, through the plain memoryless curve, and the aliased power of the two is measured.
 * Last, the stereo AntialiasedShaper, with its vector instruction sets, is compared sample by
 * sample with one oracle per channel under gliding drive, gliding makeup and mode fades.
 * Throughout, a drive gain g and a makeup gain scale the curve as makeup × curve(g × x) / g.
 */
#include "AntialiasedShaper.h"

#include "HalfBandOversampler.h"
#include "InstructionSets.h"
#include "MakeupTable.h"
#include "ShaperOracle.h"
#include "ShaperReference.h"
#include "ShaperTable.h"
#include "support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace
{
    namespace ref = shaper_reference;
    namespace sa = signal_analysis;

    // Indexed by the mode number 0, 1 or 2.
    const char* const modeNames[] = { "Tape", "Tube", "Sat" };

    // One channel of the drive stage, one sample at a time.
    using ShaperChain = shaper_oracle::Channel;

    // Drive 1 of the drive control: +18 dB.
    const float fullDriveGain = std::pow (10.0f, 18.0f * 0.05f);
}

TEST (AntialiasedShaper, smallSignalResponseIsLinearPhaseAboutEightSamples)
{
    // An impulse of 1e-9 keeps every curve in its linear region, and dividing by it gives the
    // response at unit gain.
    constexpr double amplitude = 1.0e-9;

    for (int mode = 0; mode < 3; ++mode)
    {
        ShaperChain chain;
        std::vector<double> response;

        for (int n = 0; n < 40; ++n)
            response.push_back (chain.steady (n == 0 ? amplitude : 0.0, 1.0, mode, 1.0) / amplitude);

        const auto what = modeNames[mode];
        // The response is zero at sample 0 and from sample 16 on; with the symmetry below it
        // occupies samples 1 to 15, centred on sample 8.
        EXPECT_NEAR (response[0], 0.0, 1.0e-12) << what;

        for (std::size_t n = 16; n < response.size(); ++n)
            EXPECT_NEAR (response[n], 0.0, 1.0e-12) << what << " " << n;

        // Symmetric pairs about sample 8 make the phase linear, with a delay of 8 samples.
        for (std::size_t d = 1; d <= 8; ++d)
            EXPECT_NEAR (response[8 - d], response[8 + d], 1.0e-9) << what << " " << d;

        EXPECT_EQ (std::max_element (response.begin(), response.end()) - response.begin(), 8) << what;
        EXPECT_NEAR (response[8], 0.837756, 1.0e-6) << what;

        // The 257 points run from DC to half the rate, so point i lies at i/512 of the oversampled
        // rate.
        const std::size_t points = 257;
        const auto magnitude = sa::magnitudeResponse (response, points);
        // Unit gain at DC, matching the settled level the next test checks.
        EXPECT_NEAR (magnitude[0], 1.0, 1.0e-9) << what;

        // Flat to an eighth of the oversampled rate (point 64), gently down at a quarter (point 128).
        for (std::size_t i = 0; i <= 64; ++i)
            EXPECT_NEAR (magnitude[i], 1.0, 3.0e-4) << what << " " << i;

        EXPECT_NEAR (magnitude[128], 0.967, 1.0e-3) << what;
    }
}

// A held input x must settle to makeup × curve(g × x) / g; for example x = 0.4, g = 2.5 and makeup
// 1.3 give 1.3 × curve(1.0) / 2.5.
TEST (AntialiasedShaperBehaviour, constantInputSettlesToMakeupTimesTheCurveOverTheDrive)
{
    const struct { double x, g, makeup; } cases[] = {
        { 0.4, 2.5, 1.3 },
        { -0.7, 0.125893, 1.0 },
        { 0.0, 7.943283, 2.2 },
        { 30.0, 2.0, 1.1 },     // beyond the table end
        { -30.0, 2.0, 1.1 },
    };

    for (int mode = 0; mode < 3; ++mode)
    {
        for (const auto& c : cases)
        {
            ShaperChain chain;
            const auto expected = c.makeup * ref::curve (c.g * c.x, mode) / c.g;

            for (int n = 0; n < 24; ++n)
            {
                const auto out = chain.steady (c.x, c.g, mode, c.makeup);

                // From sample 15 on, the held input has filled the whole span of the impulse
                // response, so the output has settled.
                if (n >= 15)
                {
                    ASSERT_NEAR (out, expected, 1.0e-12) << modeNames[mode] << " x " << c.x << " sample " << n;
                }
            }
        }
    }
}

TEST (AntialiasedShaperBehaviour, fadesBlendTheMomentsOfTheirCurves)
{
    constexpr double x = 0.3, g = 3.0;
    const std::array<double, 3> makeup { 1.1, 1.2, 1.3 };
    double curve[3];

    for (int mode = 0; mode < 3; ++mode)
        curve[mode] = ref::curve (g * x, mode);

    // Source -1 means the blend given by the weights; the expected value is source + (target −
    // source) × w, each term being makeup × curve for that mode, divided by g.
    const struct
    {
        const char* why;
        int target, source;
        std::array<double, 3> weights;
        double w;
        double expected;
    } cases[] = {
        { "fade from one mode", 1, 0, { 0, 0, 0 }, 0.3,
          ((makeup[1] * curve[1] - makeup[0] * curve[0]) * 0.3 + makeup[0] * curve[0]) / g },
        { "fade from a blend", 2, -1, { 0.5, 0.5, 0 }, 0.25,
          ((makeup[2] * curve[2] - 0.5 * (makeup[0] * curve[0] + makeup[1] * curve[1])) * 0.25
           + 0.5 * (makeup[0] * curve[0] + makeup[1] * curve[1])) / g },
        { "blend that includes the target", 0, -1, { 0.25, 0, 0.75 }, 0.6,
          ((makeup[0] * curve[0] - (0.25 * makeup[0] * curve[0] + 0.75 * makeup[2] * curve[2])) * 0.6
           + 0.25 * makeup[0] * curve[0] + 0.75 * makeup[2] * curve[2]) / g },
        { "fade start sounds the source", 2, 1, { 0, 0, 0 }, 0.0, makeup[1] * curve[1] / g },
        { "finished fade from a blend sounds the target", 1, -1, { 0.5, 0, 0.5 }, 1.0, makeup[1] * curve[1] / g },
        { "unknown target mode is Tape", 7, 0, { 0, 0, 0 }, 1.0, makeup[0] * curve[0] / g },
    };

    for (const auto& c : cases)
    {
        ShaperChain chain;
        double out = 0.0;

        // 24 steps of a held input, enough for the output to settle.
        for (int n = 0; n < 24; ++n)
            out = chain.step (x, g, c.target, c.source, c.weights, c.w, makeup);

        EXPECT_NEAR (out, c.expected, 1.0e-12) << c.why;
    }
}

TEST (AntialiasedShaperBehaviour, resetStartsFromSilence)
{
    std::mt19937 random (5);
    std::uniform_real_distribution<double> noise (-1.0, 1.0);
    ShaperChain used, fresh;

    // Fifty noisy samples leave internal state behind that reset has to clear.
    for (int n = 0; n < 50; ++n)
        used.steady (noise (random), 4.0, 1, 1.2);

    used.reset();

    for (int n = 0; n < 30; ++n)
    {
        const auto x = noise (random);
        // Bit-for-bit equality with a fresh chain, not just closeness.
        ASSERT_EQ (used.steady (x, 4.0, 1, 1.2), fresh.steady (x, 4.0, 1, 1.2)) << n;
    }
}

//==============================================================================
namespace
{
    struct AliasMeasurement
    {
        // Both values are in dB relative to the fundamental; lower means less aliasing.
        double antialiasedDbc = 0.0, naiveDbc = 0.0;
    };

    // Power outside the harmonics up to 20 kHz, relative to the fundamental, of
    // a 15 kHz sine at -6 dBFS driven at +18 dB through the oversampler.
    AliasMeasurement measureAliasing (int mode, int stages, float driveGain, double sampleRate)
    {
        // Runs the same sine once through the antialiased oracle and once through the plain curve,
        // each at the oversampled rate inside its own oversampler, and measures both.
        constexpr double frequency = 15000.0;
        constexpr int warmUp = 512, analysed = 1024;
        // -6 dB is about 0.501 in linear amplitude.
        const auto amplitude = std::pow (10.0, -6.0 / 20.0);
        const auto g = static_cast<double> (driveGain);
        // The makeup for this drive and mode, shared by both runs so that their levels match.
        const auto makeup = static_cast<double> (MakeupTable::makeupGain (driveGain, mode));

        std::vector<float> input (warmUp + analysed);

        for (std::size_t n = 0; n < input.size(); ++n)
            input[n] = static_cast<float> (amplitude * std::sin (2.0 * sa::pi * frequency / sampleRate * static_cast<double> (n)));

        const auto run = [&] (bool antialiased)
        {
            // A fresh oversampler and chain for each run, so the two runs share no state.
            HalfBandOversampler os;
            os.prepare (stages);
            ShaperChain chain;
            std::vector<float> output (input.size());

            for (std::size_t start = 0; start < input.size(); start += 16)
            {
                // Chunks of 16 samples; the upsampled chunk holds 16 × factor samples, all shaped
                // in place.
                auto* top = os.upsample (input.data() + start, 16);

                for (int i = 0; i < 16 * os.getFactor(); ++i)
                    top[i] = static_cast<float> (antialiased ? chain.steady (top[i], g, mode, makeup)
                                                             : makeup * ref::curve (g * top[i], mode) / g);

                os.downsample (output.data() + start, 16);
            }

            // The input repeats every 16 samples and so does the settled output:
            // every component falls on a bin of this block, with no leakage.
            const std::vector<float> block (output.begin() + warmUp, output.end());
            const auto power = sa::powerSpectrum (block);
            // At 48 kHz a bin is 46.875 Hz wide and 15 kHz falls exactly on bin 320; at 96 kHz and
            // 192 kHz it falls on bins 160 and 80.
            const auto binWidth = sampleRate / analysed;
            const auto fundamental = static_cast<std::size_t> (frequency / binWidth);
            double other = 0.0;

            // Skips DC and the fundamental; the second harmonic is already at 30 kHz, so every bin
            // counted up to 20 kHz holds unwanted power folded back below the audio limit.
            for (std::size_t k = 1; static_cast<double> (k) * binWidth <= 20000.0; ++k)
                if (k != fundamental)
                    other += power[k];

            return sa::powerToDecibels (other / power[fundamental]);
        };

        return { run (true), run (false) };
    }
}

TEST (AntialiasedShaperAliasing, fullDriveOnA15kHzSineLeavesAliasesBelowMinus120dBcAtEveryFactorsOwnRate)
{
    // Each factor at the host rates that select it: the oversampled rate is 384 kHz throughout.
    const struct { int stages; double sampleRate; } cases[] = { { 3, 48000.0 }, { 2, 96000.0 }, { 1, 192000.0 } };

    for (int mode = 0; mode < 3; ++mode)
    {
        for (const auto& c : cases)
        {
            const auto m = measureAliasing (mode, c.stages, fullDriveGain, c.sampleRate);
            const auto what = std::string (modeNames[mode]) + " at " + std::to_string (1 << c.stages) + "x, "
                            + std::to_string (static_cast<int> (c.sampleRate)) + " Hz";

            // Two requirements: an absolute floor of -120 dBc, and at least 40 dB better than the
            // plain curve.
            EXPECT_LE (m.antialiasedDbc, -120.0) << what << " (naive " << m.naiveDbc << " dBc)";
            EXPECT_GE (m.naiveDbc - m.antialiasedDbc, 40.0) << what << ": " << m.antialiasedDbc << " vs naive " << m.naiveDbc;
        }
    }
}

TEST (AntialiasedShaperAliasing, lowerFactorsAt48kHzStillBeatTheNaiveShaperBy40dB)
{
    // At 2x and 4x of 48 kHz the interpolated path's own images intermodulate
    // at full drive, so the floor is higher; the antialiasing still gains 40 dB.
    for (int mode = 0; mode < 3; ++mode)
    {
        for (const int stages : { 1, 2 })
        {
            const auto m = measureAliasing (mode, stages, fullDriveGain, 48000.0);
            EXPECT_GE (m.naiveDbc - m.antialiasedDbc, 40.0) << modeNames[mode] << " at " << (1 << stages) << "x: "
                                                            << m.antialiasedDbc << " vs naive " << m.naiveDbc;
        }
    }
}

//==============================================================================
TEST (AntialiasedShaperStereo, bothChannelsFollowTheOneSampleOracleWhereverTheirPathsGo)
{
    struct Case
    {
        const char* what;
        // level is the noise amplitude; driveStart and driveEnd form a glide across each chunk;
        // fade is the linear fade counter at the start.
        float level, driveStart, driveEnd, fade;
        int target, source;
    };

    // Quiet to very loud noise, so that paths stay in one segment, cross many,
    // have near-equal ends or reach past the tables; steady, gliding, fading.
    const Case cases[] = {
        { "quiet, steady Tape", 0.01f, 1.0f, 1.0f, 1.0f, 0, 0 },
        { "loud, steady Sat", 1.0f, fullDriveGain, fullDriveGain, 1.0f, 2, 2 },
        { "very loud, gliding Tube", 20.0f, 2.0f, fullDriveGain, 1.0f, 1, 1 },
        { "fading from Tape to Tube", 0.5f, 4.0f, 4.0f, 0.3f, 1, 0 },
        { "fading from a blend to Sat", 0.5f, 4.0f, 3.0f, 0.0f, 2, -1 },
    };

    constexpr int chunk = 128;
    float position[chunk];

    // Position runs from 1/128 to exactly 1, so each chunk's last sample reaches the end values of
    // the glides.
    for (int i = 0; i < chunk; ++i)
        position[i] = static_cast<float> (i + 1) / static_cast<float> (chunk);

    for (const auto set : engine_test::runnableInstructionSets())
    {
        for (const auto& c : cases)
        {
            const auto what = std::string (c.what) + ", " + engine_test::nameOf (set);
            AntialiasedShaper::Controls controls;
            controls.driveGainStart = c.driveStart;
            controls.driveGainEnd = c.driveEnd;
            controls.makeupStart = { 1.1f, 0.9f, 1.3f };
            controls.makeupEnd = { 1.2f, 0.8f, 1.25f };
            controls.targetMode = c.target;
            controls.sourceMode = c.source;
            // Used only when the source is -1, as the blend the fade starts from.
            controls.modeWeights = { 0.25, 0.75, 0.0 };
            // From a start of 0.3, a step of 0.002 per sample reaches 1 after 350 samples, just
            // under three chunks.
            controls.modeFadeStep = 0.002f;

            AntialiasedShaper stereo;
            ShaperChain oracle[2];
            std::mt19937 random (11);
            std::uniform_real_distribution<float> noise (-c.level, c.level);
            auto fade = c.fade;
            double largest = 0.0, peak = 0.0;

            for (int round = 0; round < 12; ++round)
            {
                // A fresh signal each round; rounds 3, 7 and 11 hold a constant level instead of
                // noise.
                std::array<std::vector<float>, 2> signal { std::vector<float> (chunk), std::vector<float> (chunk) };

                for (auto& channel : signal)
                    for (auto& x : channel)
                        x = round % 4 == 3 ? 0.25f * c.level : noise (random);   // a held stretch now and then

                auto shaped = signal;
                float* up[2] = { shaped[0].data(), shaped[1].data() };
                // The shaper advances its own copy of the fade, while the check below replays it
                // per channel from the same starting value.
                auto stereoFade = fade;
                stereo.process (up, chunk, position, controls, stereoFade, set);

                for (int ch = 0; ch < 2; ++ch)
                {
                    auto f = fade;

                    for (int i = 0; i < chunk; ++i)
                    {
                        const auto p = position[i];
                        const auto g = controls.driveGainStart + (controls.driveGainEnd - controls.driveGainStart) * p;
                        std::array<double, 3> makeup {};

                        for (std::size_t m = 0; m < 3; ++m)
                            makeup[m] = controls.makeupStart[m] + (controls.makeupEnd[m] - controls.makeupStart[m]) * p;

                        const auto expected = static_cast<float> (oracle[ch].step (signal[static_cast<std::size_t> (ch)][static_cast<std::size_t> (i)], g, c.target, c.source,
                                                                                   controls.modeWeights, smoothstep (f), makeup));
                        const auto got = shaped[static_cast<std::size_t> (ch)][static_cast<std::size_t> (i)];
                        largest = std::max (largest, std::abs (static_cast<double> (got) - expected));
                        peak = std::max (peak, std::abs (static_cast<double> (expected)));

                        // The counter is advanced and clamped to 1 per sample, separately for each
                        // channel.
                        if (f < 1.0f)
                            f = std::min (f + controls.modeFadeStep, 1.0f);
                    }
                }

                // The next chunk starts from the shaper's fade, so any drift would show within a
                // chunk rather than build up across chunks.
                fade = stereoFade;
            }

            EXPECT_GT (peak, 0.0) << what;
            // Tolerance relative to the peak: differences up to one millionth of the largest
            // expected sample.
            EXPECT_LE (largest, 1.0e-6 * peak) << what << ": largest difference " << largest;
        }
    }
}
