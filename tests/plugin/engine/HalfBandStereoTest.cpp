/*
 * Runs upsampleStereo and downsampleStereo against a pair of one-channel oversamplers fed the same
 * data, for each instruction set returned by runnableInstructionSets and for one to three stages.
 * Random block sizes, a right channel that is silent every seventh block, and a one-channel block
 * every fifth block test two things: that the stereo form matches within rounding, and that the
 * two forms can be swapped mid-stream. After 400 blocks, every stage's history must match its
 * one-channel twin.
 */
#include "HalfBandOversampler.h"
#include "InstructionSets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

// Both channels at once must do what one oversampler per channel does, and
// leave the rings as that would, so the two forms can take turns.
TEST (HalfBandStereo, matchesOneOversamplerPerChannelAndKeepsTheSameRings)
{
    for (const auto set : engine_test::runnableInstructionSets())
    {
        for (int stages = 1; stages <= 3; ++stages)
        {
            // The stereo pair is driven mostly through the two-channel calls; the mono pair only
            // ever through one-channel calls, one channel each.
            HalfBandOversampler stereo[2], mono[2];

            for (auto* os : { &stereo[0], &stereo[1], &mono[0], &mono[1] })
                os->prepare (stages);

            // Seeded by the stage count, so each stage count sees its own fixed sequence.
            std::mt19937 random (static_cast<std::mt19937::result_type> (stages));
            std::uniform_real_distribution<float> sample (-1.0f, 1.0f);
            // Block sizes range from 1 to maxBlockSize, covering both the shortest and the longest
            // block.
            std::uniform_int_distribution<int> size (1, HalfBandOversampler::maxBlockSize);
            double largestUp = 0.0, largestOut = 0.0;

            for (int block = 0; block < 400; ++block)
            {
                const auto n = size (random);
                std::vector<float> left (static_cast<std::size_t> (n)), right (left.size());

                for (std::size_t i = 0; i < left.size(); ++i)
                {
                    left[i] = sample (random);
                    // When block % 7 == 3 the right channel is silent for that block, while the
                    // left still carries noise.
                    right[i] = block % 7 == 3 ? 0.0f : sample (random);
                }

                // Every fifth block goes through the one-channel form on the stereo pair too.
                const bool together = block % 5 != 4;
                // upsampleStereo writes the two top-rate buffer pointers into top, which the
                // one-channel calls return directly instead.
                float* top[2];

                if (together)
                    HalfBandOversampler::upsampleStereo (stereo[0], stereo[1], left.data(), right.data(), n, top, set);
                else
                    top[0] = stereo[0].upsample (left.data(), n), top[1] = stereo[1].upsample (right.data(), n);

                float* reference[2] = { mono[0].upsample (left.data(), n), mono[1].upsample (right.data(), n) };

                for (int c = 0; c < 2; ++c)
                {
                    for (int i = 0; i < n * stereo[0].getFactor(); ++i)
                    {
                        largestUp = std::max (largestUp, static_cast<double> (std::abs (top[c][i] - reference[c][i])));
                        // Both top buffers get the same shaped value, so both down paths start
                        // from equal input even where the up paths differed by rounding. The tanh
                        // also gives the down path a signal that the up path did not produce
                        // directly.
                        top[c][i] = reference[c][i] = std::tanh (2.0f * reference[c][i]);   // something between up and down
                    }
                }

                std::vector<float> out[2] = { std::vector<float> (left.size()), std::vector<float> (left.size()) };
                // expected starts as a zero-filled copy of out and is filled by the one-channel
                // reference.
                std::vector<float> expected[2] = { out[0], out[1] };

                if (together)
                    HalfBandOversampler::downsampleStereo (stereo[0], stereo[1], out[0].data(), out[1].data(), n, set);
                else
                    stereo[0].downsample (out[0].data(), n), stereo[1].downsample (out[1].data(), n);

                mono[0].downsample (expected[0].data(), n);
                mono[1].downsample (expected[1].data(), n);

                for (int c = 0; c < 2; ++c)
                    for (std::size_t i = 0; i < out[c].size(); ++i)
                        largestOut = std::max (largestOut, static_cast<double> (std::abs (out[c][i] - expected[c][i])));
            }

            // The sums differ only in the order of their additions in double.
            EXPECT_LE (largestUp, 1.0e-6) << stages << " " << engine_test::nameOf (set);
            EXPECT_LE (largestOut, 1.0e-6) << stages << " " << engine_test::nameOf (set);

            for (std::size_t s = 0; s < static_cast<std::size_t> (stages); ++s)
            {
                for (int c = 0; c < 2; ++c)
                {
                    // After the mixed calls, each stage of the stereo pair must hold exactly the
                    // history that one-channel use leaves, so the two forms can take turns.
                    EXPECT_TRUE (stereo[c].stages[s].holdsTheSameHistoryAs (mono[c].stages[s])) << stages << " stage " << s << " channel " << c;
                }
            }
        }
    }
}
