/*
 * Tests the drive stage's makeup gain three ways: the table's test signal and fixed figures, the
 * gains per drive and mode against measured values, and an end-to-end check that a synthetic
 * programme keeps its level. The end-to-end check builds the programme once with a fixed seed. It
 * then runs it through a fresh oversampler and oracle channel for each mode and drive step, so no
 * state carries over between runs.
 */
#include "MakeupTable.h"

#include "HalfBandOversampler.h"
#include "ShaperOracle.h"
#include "support/SignalAnalysis.h"
#include "common/ExactlyEqual.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace
{
    namespace sa = signal_analysis;

    // Indexed by the mode number passed to makeupGain; used only in failure messages.
    const char* const modeNames[] = { "Tape", "Tube", "Sat" };

    // The drive control's gain: -18 dB at 0 to +18 dB at 1 along a bent curve.
    float driveGainFor (float drive)
    {
        // Drive is clamped to [0, 1], bent, then mapped linearly to decibels. Worked: drive 0.5
        // gives d = 0.5 - 0.5 * 0.18 = 0.41, so 36 * 0.41 - 18 = -3.24 dB, a gain near 0.689.
        const auto c = std::clamp (drive, 0.0f, 1.0f);
        // For c in [0, 1] the bend equals c * (1 - 0.36 * (1 - c)), which stays between 0 and c.
        const auto d = std::clamp (c - (1.0f - c) * (c * 0.36f), 0.0f, 1.0f);
        return std::pow (10.0f, (36.0f * d - 18.0f) * 0.05f);
    }
}

TEST (MakeupTable, testSignalIsANormalisedTwoSidedExponentialAtMinus20dBFS)
{
    const auto& table = MakeupTable::get();
    // get() returns one shared instance, so a second call must give the same address.
    EXPECT_EQ (&table, &MakeupTable::get());

    // The weights sum to one to within rounding.
    EXPECT_NEAR (std::accumulate (table.weights.begin(), table.weights.end(), 0.0), 1.0, 1.0e-15);
    EXPECT_NEAR (table.weights[0], 0.124987, 1.0e-6);
    EXPECT_NEAR (table.weights[32], 7.68e-7, 1.0e-9);
    EXPECT_EQ (table.amplitudes[0], 0.0);
    EXPECT_NEAR (table.amplitudes[32], 0.848528, 1.0e-6);
    EXPECT_NEAR (table.referenceRms, 0.0999844, 1.0e-7);
}

TEST (MakeupTable, gainsByDriveMatchTheMeasuredFigures)
{
    const struct { float drive; float tape, tube, sat; } cases[] = {
        { 0.0f, 1.0003f, 1.0002f, 1.0000f },
        { 0.25f, 1.0014f, 1.0007f, 1.0002f },
        { 0.5f, 1.0092f, 1.0049f, 1.0066f },
        { 0.75f, 1.0760f, 1.0465f, 1.1522f },
        { 1.0f, 1.5629f, 1.4332f, 2.2215f },
    };

    for (const auto& c : cases)
    {
        const auto g = driveGainFor (c.drive);
        EXPECT_NEAR (MakeupTable::makeupGain (g, 0), c.tape, 5.0e-5f) << c.drive;
        EXPECT_NEAR (MakeupTable::makeupGain (g, 1), c.tube, 5.0e-5f) << c.drive;
        EXPECT_NEAR (MakeupTable::makeupGain (g, 2), c.sat, 5.0e-5f) << c.drive;

        // Mode numbers outside 0..2 must give the Tape gain exactly, not merely nearly.
        for (const int unknown : { -1, 3, 99 })
            EXPECT_EQ (MakeupTable::makeupGain (g, unknown), MakeupTable::makeupGain (g, 0)) << c.drive;
    }

    // Pins the ends of driveGainFor itself (-18 dB and +18 dB), so a change to the curve fails
    // here and not only as shifted makeup figures.
    EXPECT_NEAR (driveGainFor (0.0f), 0.125893f, 1.0e-6f);
    EXPECT_NEAR (driveGainFor (1.0f), 7.943283f, 1.0e-5f);

    // At minimum drive every mode's makeup stays within 4e-4 of unity.
    for (int mode = 0; mode < 3; ++mode)
        EXPECT_NEAR (MakeupTable::makeupGain (driveGainFor (0.0f), mode), 1.0f, 4.0e-4f) << modeNames[mode];
}

//==============================================================================
namespace
{
    constexpr double programmeRate = 48000.0;
    constexpr int programmeLength = 12000;

    // Band-limited noise under a slow envelope whose power is exponentially
    // distributed: a Gaussian scale mixture, whose amplitudes are two-sided
    // exponential, at -20 dBFS RMS.
    std::vector<float> makeProgramme()
    {
        // Fixed seed: the programme, and so every level figure, is the same on each run.
        std::mt19937 random (11);
        std::normal_distribution<double> gaussian;

        // Noise low-passed at 8 kHz by a Blackman-windowed sinc.
        constexpr int taps = 63;
        // Cutoff as a fraction of the sample rate, 1/6. At n = 0 the sinc takes its limit 2 *
        // cutoff.
        constexpr double cutoff = 8000.0 / programmeRate;
        std::vector<double> fir (taps);

        for (int i = 0; i < taps; ++i)
        {
            const auto n = i - (taps - 1) / 2.0;
            const auto sinc = quill::exactlyEqual (n, 0.0) ? 2.0 * cutoff : std::sin (2.0 * sa::pi * cutoff * n) / (sa::pi * n);
            const auto window = 0.42 - 0.5 * std::cos (2.0 * sa::pi * i / (taps - 1)) + 0.08 * std::cos (4.0 * sa::pi * i / (taps - 1));
            fir[static_cast<std::size_t> (i)] = sinc * window;
        }

        // The taps extra samples give each output a full 63-tap sum with no edge ramp: output n
        // reads white[n] to white[n + 62].
        std::vector<double> white (programmeLength + taps);

        for (auto& w : white)
            w = gaussian (random);

        std::vector<double> noise (programmeLength);

        for (int n = 0; n < programmeLength; ++n)
            for (int i = 0; i < taps; ++i)
                noise[static_cast<std::size_t> (n)] += fir[static_cast<std::size_t> (i)] * white[static_cast<std::size_t> (n + i)];

        // Dividing by this RMS makes the carrier unit-level, so the envelope alone sets the power.
        const auto noiseRms = sa::rms (noise);

        // Envelope power: evenly spaced quantiles of an exponential law, shuffled,
        // one per 1.25 ms segment, joined by 0.25 ms raised-cosine crossfades.
        constexpr int segment = 60, fade = 12;
        constexpr int segments = programmeLength / segment;
        std::vector<double> level (segments);

        for (int i = 0; i < segments; ++i)
            level[static_cast<std::size_t> (i)] = std::sqrt (-std::log (1.0 - (i + 0.5) / segments));

        std::shuffle (level.begin(), level.end(), random);

        std::vector<double> programme (programmeLength);

        for (int n = 0; n < programmeLength; ++n)
        {
            const int s = n / segment, inSegment = n % segment;
            auto envelope = level[static_cast<std::size_t> (s)];

            // Only the first 12 samples of each segment after the first blend from the previous
            // level. t runs from about 0.004 to 0.996, never reaching either end.
            if (inSegment < fade && s > 0)
            {
                const auto t = 0.5 - 0.5 * std::cos (sa::pi * (inSegment + 0.5) / fade);
                envelope = level[static_cast<std::size_t> (s - 1)] + (envelope - level[static_cast<std::size_t> (s - 1)]) * t;
            }

            programme[static_cast<std::size_t> (n)] = envelope * noise[static_cast<std::size_t> (n)] / noiseRms;
        }

        // Rescales to RMS 0.1 in double before the cast to float.
        const auto scale = 0.1 / sa::rms (programme);
        std::vector<float> result (programmeLength);

        for (std::size_t n = 0; n < result.size(); ++n)
            result[n] = static_cast<float> (programme[n] * scale);

        return result;
    }

    // The programme through the oversampled drive stage with its makeup gain.
    std::vector<float> drive (const std::vector<float>& input, float driveGain, int mode)
    {
        HalfBandOversampler os;
        os.prepare (3);
        shaper_oracle::Channel shaper;
        const auto g = static_cast<double> (driveGain);
        const auto makeup = static_cast<double> (MakeupTable::makeupGain (driveGain, mode));

        std::vector<float> padded (input);
        // Appends 128 zeros to flush the stage's latency and rounds up to whole 16-sample blocks:
        // 12000 + 128 = 12128, already a multiple of 16.
        padded.resize ((input.size() + 128 + 15) / 16 * 16, 0.0f);
        std::vector<float> output (padded.size());

        for (std::size_t start = 0; start < padded.size(); start += 16)
        {
            auto* top = os.upsample (padded.data() + start, 16);

            for (int i = 0; i < 16 * os.getFactor(); ++i)
                top[i] = static_cast<float> (shaper.steady (top[i], g, mode, makeup));

            os.downsample (output.data() + start, 16);
        }

        return output;
    }
}

TEST (MakeupTable, programmeKeepsItsLevelWithin0point25dBAtEveryDrive)
{
    const auto programme = makeProgramme();

    // Amplitudes really are two-sided exponential: mean |x| = b = RMS / sqrt 2.
    double meanAbs = 0.0;

    for (auto x : programme)
        meanAbs += std::abs (static_cast<double> (x));

    EXPECT_NEAR (meanAbs / programme.size(), 0.1 / std::sqrt (2.0), 0.005);

    // The stage is 112 host samples late (oversampler 111, shaper and reconstruction 1).
    constexpr std::size_t latency = 112;
    const auto inputRms = sa::rms (programme);

    for (int mode = 0; mode < 3; ++mode)
    {
        for (int step = 0; step <= 8; ++step)
        {
            const auto d = static_cast<float> (step) / 8.0f;
            const auto out = drive (programme, driveGainFor (d), mode);
            // Drops the first 112 output samples and keeps as many as the input; 112 + 12000 =
            // 12112 stays inside the 12128 padded samples.
            const std::vector<float> aligned (out.begin() + latency, out.begin() + latency + static_cast<long> (programme.size()));

            // The offset the Tube curve adds is not level (the engine's DC blocker takes it out).
            const auto change = sa::toDecibels (sa::rms (aligned, true) / inputRms);
            // The limit holds both ways: the level may neither rise nor fall by more than 0.25 dB.
            EXPECT_LE (std::abs (change), 0.25) << modeNames[mode] << " drive " << d << ": " << change << " dB";
        }
    }
}
