/*
 * Checks the multi-stage half-band oversampler's stage-count rules, its designed taps and its
 * filtering. A host-rate signal goes up through upsample(), which returns the top-rate buffer, and
 * back down through downsample(), block by block, with the same count passed to both calls. The
 * tests reach into public members such as numStages, levels and stages to check sizes and filter
 * history directly. Impulse, constant and noise inputs cover latency, linear phase, block-size
 * independence, reset and warm start. Magnitude responses of the up and down paths must keep
 * images and aliases above the host band at least 120 dB down.
 */
#include "HalfBandOversampler.h"

#include "support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <random>
#include <vector>

namespace
{
    constexpr int blockSize = HalfBandOversampler::maxBlockSize;

    // One row per prepare() argument, giving the stage count, pad and latency it must produce;
    // counts above three are clamped to three, and negative counts act as zero.
    struct StageCase
    {
        int count;           // as passed to prepare
        int stages;          // as used
        int padSamples;
        int latencySamples;
    };

    const StageCase stageCases[] = {
        { 3, 3, 2, 111 }, { 2, 2, 2, 107 }, { 1, 1, 0, 95 }, { 0, 0, 0, 0 }, { 5, 3, 2, 111 }, { -1, 0, 0, 0 }
    };

    // Seeded, so every run of a test sees the same noise.
    std::vector<float> whiteNoise (std::size_t length, unsigned seed)
    {
        std::mt19937 random (seed);
        std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
        std::vector<float> samples (length);

        for (auto& x : samples)
            x = noise (random);

        return samples;
    }

    // Runs a host-rate signal up and straight back down, block by block.
    std::vector<float> roundTrip (HalfBandOversampler& os, const std::vector<float>& input, int block = blockSize)
    {
        std::vector<float> output (input.size());

        // The last block may be short: 200 samples in blocks of 13 end with a block of 5.
        // Downsample writes the same count it was given, at the same offset in output.
        for (std::size_t start = 0; start < input.size(); start += static_cast<std::size_t> (block))
        {
            const auto n = static_cast<int> (std::min<std::size_t> (static_cast<std::size_t> (block), input.size() - start));
            os.upsample (input.data() + start, n);
            os.downsample (output.data() + start, n);
        }

        return output;
    }

    std::vector<float> impulse (std::size_t length, std::size_t at)
    {
        std::vector<float> x (length, 0.0f);
        x[at] = 1.0f;
        return x;
    }
}

TEST (HalfBandOversampler, stageCountSetsPadAndLatencyAndIsLimitedToThree)
{
    for (const auto& c : stageCases)
    {
        HalfBandOversampler os;
        os.prepare (c.count);
        EXPECT_EQ (os.numStages, c.stages) << c.count;
        EXPECT_EQ (os.getFactor(), 1 << c.stages) << c.count;
        EXPECT_EQ (os.padSamples, c.padSamples) << c.count;
        EXPECT_EQ (os.latencySamples, c.latencySamples) << c.count;
        // The pad delay buffer has the same size whatever the count, even with zero stages.
        EXPECT_EQ (os.padDelay.buffer.size(), 16u) << c.count;
        ASSERT_EQ (os.stages.size(), static_cast<std::size_t> (c.stages));

        const int halfLengths[] = { 48, 12, 9 };

        for (int i = 0; i < c.stages; ++i)
            EXPECT_EQ (os.stages[static_cast<std::size_t> (i)].getHalfLength(), halfLengths[i]);

        // Level j holds 16 << j samples, sixteen host samples at that level's rate: with three
        // stages, 16, 32, 64 and 128.
        for (int j = 0; j <= c.stages; ++j)
            EXPECT_EQ (os.levels[static_cast<std::size_t> (j)].size(), static_cast<std::size_t> (16 << j));
    }
}

TEST (HalfBandOversampler, designedTapsAreSymmetricSumToHalfAndMatchTheKaiserDesign)
{
    const struct { int halfLength; float centreAdjacent; } cases[] = { { 48, 0.318090f }, { 12, 0.314573f }, { 9, 0.311500f } };

    for (const auto& c : cases)
    {
        HalfBandStage stage;
        stage.design (c.halfLength);
        const auto& taps = stage.getCoefficients();
        const auto a = static_cast<std::size_t> (c.halfLength);
        // A stage stores 2 * halfLength taps, and the loop below checks tap i against tap 2a - 1 -
        // i.
        ASSERT_EQ (taps.size(), 2 * a);

        for (std::size_t i = 0; i < 2 * a; ++i)
            EXPECT_EQ (taps[i], taps[2 * a - 1 - i]) << c.halfLength << " tap " << i;

        const auto sum = std::accumulate (taps.begin(), taps.end(), 0.0, [] (double s, float t) { return s + t; });
        // The tolerance grows with the tap count, allowing a small float rounding error per tap.
        EXPECT_NEAR (sum, 0.5, 2 * a * 3.0e-8) << c.halfLength;

        // The taps at +-1 and +-3 of the windowed sinc.
        EXPECT_NEAR (taps[a - 1], c.centreAdjacent, 5.0e-7) << c.halfLength;
        // The next tap out, at a - 2, must be negative, as in a windowed sinc.
        EXPECT_LT (taps[a - 2], 0.0f) << c.halfLength;

        // Used and reset, a stage holds what a fresh design holds.
        std::vector<float> in (8, 0.5f), out (16);
        stage.upsample (in.data(), out.data(), 8);
        // Downsampling from out into out leaves both paths with non-zero history, so the first
        // comparison below must fail before reset.
        stage.downsample (out.data(), out.data(), 8);
        HalfBandStage fresh;
        fresh.design (c.halfLength);
        EXPECT_FALSE (stage.holdsTheSameHistoryAs (fresh)) << c.halfLength;
        stage.reset();
        EXPECT_TRUE (stage.holdsTheSameHistoryAs (fresh)) << c.halfLength;
    }

    HalfBandStage sharpest;
    sharpest.design (48);
    EXPECT_NEAR (sharpest.getCoefficients()[46], -0.105444f, 5.0e-7);
}

TEST (HalfBandOversampler, withoutStagesTheRoundTripIsTheInputUnchanged)
{
    const auto input = whiteNoise (200, 1);

    for (const int count : { 0, -1 })
    {
        HalfBandOversampler os;
        os.prepare (count);
        // Block size 13 leaves a short final block, and the output must still equal the input bit
        // for bit.
        EXPECT_EQ (roundTrip (os, input, 13), input);
    }

    // Without prepare(), the oversampler behaves as if it had zero stages.
    HalfBandOversampler unprepared;
    EXPECT_EQ (roundTrip (unprepared, input), input);
}

TEST (HalfBandOversampler, impulseComesBackWholeSamplesLateWithItsPeak)
{
    for (const int stages : { 1, 2, 3 })
    {
        HalfBandOversampler os;
        os.prepare (stages);
        const auto out = roundTrip (os, impulse (320, 10));

        const auto peak = std::max_element (out.begin(), out.end());
        // The peak lands latencySamples after the impulse at 10, so the delay is a whole number of
        // host samples.
        EXPECT_EQ (peak - out.begin(), 10 + os.latencySamples) << stages;
        EXPECT_NEAR (*peak, 0.986573f, 1.0e-6f) << stages;

        // Linear phase: the response is symmetric about its peak.
        for (int d = 1; d < os.latencySamples; ++d)
            EXPECT_NEAR (peak[d], peak[-d], 1.0e-7f) << stages << " offset " << d;
    }
}

TEST (HalfBandOversampler, constantInputPassesExactlyOnceSettled)
{
    for (const int stages : { 1, 2, 3 })
    {
        HalfBandOversampler os;
        os.prepare (stages);
        const auto out = roundTrip (os, std::vector<float> (600, 1.0f), 7);
        // From twice the latency on, every sample must equal 1.0 exactly, not just approximately.
        const auto settled = static_cast<std::size_t> (2 * os.latencySamples);

        // A linear-phase step: silent at first, half way at the latency.
        const auto latency = static_cast<std::size_t> (os.latencySamples);
        EXPECT_NEAR (out[0], 0.0f, 1.0e-9f);
        // A symmetric response reaches half its sum at its centre, so the step crosses 0.5 between
        // latency - 1 and latency.
        EXPECT_LT (out[latency - 1], 0.5f) << stages;
        EXPECT_GT (out[latency], 0.5f) << stages;

        for (std::size_t i = settled; i < out.size(); ++i)
            ASSERT_EQ (out[i], 1.0f) << stages << " sample " << i;
    }
}

TEST (HalfBandOversampler, blockSizeDoesNotChangeTheOutput)
{
    const auto input = whiteNoise (400, 2);

    for (const int stages : { 1, 2, 3 })
    {
        HalfBandOversampler whole, pieces;
        whole.prepare (stages);
        pieces.prepare (stages);
        // Blocks of 16 and of 5 must give identical output, so no state may depend on where the
        // blocks split.
        EXPECT_EQ (roundTrip (whole, input, 16), roundTrip (pieces, input, 5)) << stages;
    }
}

TEST (HalfBandOversampler, imagesOfTheUpPathAreAtLeast120dBDown)
{
    for (const int stages : { 1, 2, 3 })
    {
        HalfBandOversampler os;
        os.prepare (stages);
        const int factor = os.getFactor();

        // The up path's impulse response at the top rate.
        std::vector<float> response;
        const auto input = impulse (400, 0);

        // Every call takes a full block, so the input length must be a whole number of blocks.
        for (std::size_t start = 0; start < input.size(); start += blockSize)
        {
            const auto* top = os.upsample (input.data() + start, blockSize);
            // Each call returns blockSize * factor top-rate samples, appended in order to form one
            // continuous response.
            response.insert (response.end(), top, top + blockSize * factor);
        }

        const std::size_t points = 16385;
        const auto magnitude = signal_analysis::magnitudeResponse (response, points);
        const auto dc = magnitude[0];
        // The up path has a DC gain equal to the factor, so every magnitude is divided by dc
        // before it is judged.
        EXPECT_NEAR (dc, factor, 1.0e-4) << stages;

        double worstImage = 0.0, worstRipple = 0.0;

        for (std::size_t i = 0; i < points; ++i)
        {
            // Point i maps to a host-rate frequency in cycles per sample, with the last point at
            // the top rate's Nyquist: with factor 2 that is 1.0, twice the host Nyquist of 0.5.
            const auto hostFrequency = factor * 0.5 * static_cast<double> (i) / static_cast<double> (points - 1);

            // Frequencies between 0.45 and 0.5435 form the transition band, which neither check
            // covers.
            if (hostFrequency >= 0.5435)
                worstImage = std::max (worstImage, magnitude[i] / dc);
            else if (hostFrequency <= 0.45)
                worstRipple = std::max (worstRipple, std::abs (magnitude[i] / dc - 1.0));
        }

        EXPECT_LT (signal_analysis::toDecibels (worstImage), -120.0) << stages;
        EXPECT_LT (worstRipple, 1.0e-5) << stages;
    }
}

TEST (HalfBandOversampler, aliasesOfTheDownPathAreAtLeast120dBDown)
{
    for (const int stages : { 1, 2, 3 })
    {
        const int factor = 1 << stages;
        const int hostLength = 400;

        // The down path is a filter at the top rate followed by decimation: an
        // impulse at top-rate phase r gives the filter's taps k = factor n - r.
        std::vector<double> response (static_cast<std::size_t> (hostLength * factor + factor), 0.0);
        const std::vector<float> silence (blockSize, 0.0f);

        for (int phase = 0; phase < factor; ++phase)
        {
            HalfBandOversampler os;
            os.prepare (stages);
            std::vector<float> out (blockSize);

            for (int block = 0; block < hostLength / blockSize; ++block)
            {
                auto* top = os.upsample (silence.data(), blockSize);

                // The impulse is written into the returned top-rate buffer after silence has been
                // upsampled, so it enters only the down path.
                if (block == 0)
                    top[phase] = 1.0f;

                os.downsample (out.data(), blockSize);

                for (int n = 0; n < blockSize; ++n)
                    response[static_cast<std::size_t> (factor * (block * blockSize + n) - phase + factor - 1)] = out[static_cast<std::size_t> (n)];
            }
        }

        const std::size_t points = 16385;
        const auto magnitude = signal_analysis::magnitudeResponse (response, points);
        const auto dc = magnitude[0];
        // Unlike the up path, the down path has a DC gain of one.
        EXPECT_NEAR (dc, 1.0, 1.0e-5) << stages;

        double worstAlias = 0.0;

        for (std::size_t i = 0; i < points; ++i)
            if (factor * 0.5 * static_cast<double> (i) / static_cast<double> (points - 1) >= 0.5435)
                worstAlias = std::max (worstAlias, magnitude[i] / dc);

        EXPECT_LT (signal_analysis::toDecibels (worstAlias), -120.0) << stages;
    }
}

TEST (HalfBandOversampler, resetStartsFromSilenceAndKeepsTheDesign)
{
    const auto junk = whiteNoise (300, 3);

    for (const int stages : { 1, 2, 3 })
    {
        HalfBandOversampler fresh, used;
        fresh.prepare (stages);
        used.prepare (stages);
        // Noise in blocks of 11 leaves every stage's history non-zero before the reset.
        roundTrip (used, junk, 11);
        used.reset();

        EXPECT_EQ (used.latencySamples, fresh.latencySamples);
        // Only the first stage's coefficients are compared, to show that reset() keeps the design.
        EXPECT_EQ (used.stages[0].getCoefficients(), fresh.stages[0].getCoefficients());

        const auto probe = impulse (320, 3);
        EXPECT_EQ (roundTrip (used, probe), roundTrip (fresh, probe)) << stages;
    }
}

TEST (HalfBandOversampler, copiedUpPathContinuesTheSameOversampledSignal)
{
    const auto input = whiteNoise (320, 4);

    HalfBandOversampler source, target;
    source.prepare (3);
    target.prepare (3);

    // The first 160 samples run only through the source's up path; its down path is never used.
    for (std::size_t start = 0; start < 160; start += blockSize)
        source.upsample (input.data() + start, blockSize);

    // A warm start copies only the up path of each stage.
    target.startUpPathInStepWith (source);

    for (std::size_t start = 160; start < input.size(); start += blockSize)
    {
        const auto* a = source.upsample (input.data() + start, blockSize);
        const auto* b = target.upsample (input.data() + start, blockSize);
        // With three stages the factor is eight, so each block yields blockSize * 8 top-rate
        // samples to compare.
        ASSERT_TRUE (std::equal (a, a + blockSize * 8, b)) << start;
    }
}

TEST (HalfBandOversampler, blocksLongerThanTheLevelBuffersAreCutToSixteen)
{
    HalfBandOversampler os;
    os.prepare (3);
    // The output starts filled with -7, so any sample left untouched shows up.
    std::vector<float> input (64, 0.5f), output (64, -7.0f);

    os.upsample (input.data(), 64);
    os.downsample (output.data(), 64);

    // Only the first sixteen samples are written; the rest keep their -7.
    for (std::size_t i = 16; i < output.size(); ++i)
        EXPECT_EQ (output[i], -7.0f);
}
