/*
 * Runs host-rate blocks up through a chain of half-band stages and back down through the same
 * stages in reverse, keeping one buffer per rate level, where level j holds n·2^j samples.
 * prepare() sets the stage count, the pad and every buffer size. upsample() returns the top level
 * for the caller to change in place, and downsample() then reads that same top level, so the two
 * are used as a pair with the same n. The stereo versions drive two oversamplers together and fall
 * back to the per-channel calls when their stage counts differ.
 */
#include "HalfBandOversampler.h"

#include <algorithm>
#include <cstring>

namespace
{
    // Half lengths from the host rate upwards: the sharpest stage works next to the host rate.
    constexpr int stageHalfLengths[HalfBandOversampler::maxStages] = { 48, 12, 9 };
}

HalfBandOversampler::HalfBandOversampler()
{
    // Unprepared, the oversampler is a plain copy through the host-rate level.
    levels[0].assign (maxBlockSize, 0.0f);
}

void HalfBandOversampler::prepare (int stageCount)
{
    const int s = std::clamp (stageCount, 0, maxStages);
    numStages = s;

    stages.clear();
    stages.reserve (static_cast<std::size_t> (s));

    int total = 0;

    // Stage i runs at 2^(i+1) times the host rate, so its 4a - 2 high-rate samples of delay count
    // as (4a - 2)·2^(s-1-i) samples at the top rate 2^s.
    for (int i = 0; i < s; ++i)
    {
        const int a = stageHalfLengths[i];
        stages.emplace_back();
        stages.back().design (a);

        // Up and down steps each delay by 2a - 1 samples of the stage's high rate.
        total += (4 * a - 2) * (1 << (s - 1 - i));
    }

    // The pad raises the total to the next multiple of the factor. With two stages: 190·2 + 46 =
    // 426; 426 % 4 = 2, so padSamples = 2 and latency = 428 / 4 = 107. With one stage: 190, no
    // pad, latency 95.
    const int factor = 1 << s;
    padSamples = (factor - total % factor) % factor;
    latencySamples = s > 0 ? (total + padSamples) / factor : 0;

    padDelay.prepare (padSamples + 12);

    // Level j holds up to 16·2^j samples, so the top of three stages holds 128; levels above the
    // stage count are emptied.
    for (int j = 0; j <= maxStages; ++j)
    {
        if (j <= s)
            levels[static_cast<std::size_t> (j)].assign (static_cast<std::size_t> (maxBlockSize << j), 0.0f);
        else
            levels[static_cast<std::size_t> (j)].clear();
    }
}

void HalfBandOversampler::reset() noexcept
{
    for (auto& stage : stages)
        stage.reset();

    padDelay.clear();
}

void HalfBandOversampler::startUpPathInStepWith (const HalfBandOversampler& other) noexcept
{
    // Stages beyond the shorter cascade keep their own up paths.
    const auto shared = static_cast<std::size_t> (std::min (numStages, other.numStages));

    for (std::size_t i = 0; i < shared; ++i)
        stages[i].startUpPathInStepWith (other.stages[i]);
}

float* HalfBandOversampler::upsample (const float* input, int n) noexcept
{
    // The clamp keeps n within the level buffers; with n = 0 nothing is copied and the stages get
    // zero samples.
    n = std::clamp (n, 0, maxBlockSize);

    if (n > 0)
        std::memcpy (levels[0].data(), input, sizeof (float) * static_cast<std::size_t> (n));

    // Stage i reads n·2^i samples from level i and writes twice as many to level i + 1.
    for (int i = 0; i < numStages; ++i)
        stages[static_cast<std::size_t> (i)].upsample (levels[static_cast<std::size_t> (i)].data(),
                                                  levels[static_cast<std::size_t> (i + 1)].data(),
                                                  n << i);

    return levels[static_cast<std::size_t> (numStages)].data();
}

void HalfBandOversampler::delayTopLevel (int n) noexcept
{
    if (padSamples > 0)
        padDelay.delayInPlace (levels[static_cast<std::size_t> (numStages)].data(), n << numStages, padSamples);
}

void HalfBandOversampler::downsample (float* output, int n) noexcept
{
    n = std::clamp (n, 0, maxBlockSize);

    // The pad runs at the top rate before any stage, making the round trip exactly latencySamples
    // host samples.
    delayTopLevel (n);

    // In reverse order: stage i brings level i + 1 down to n·2^i samples in level i.
    for (int i = numStages - 1; i >= 0; --i)
        stages[static_cast<std::size_t> (i)].downsample (levels[static_cast<std::size_t> (i + 1)].data(),
                                                    levels[static_cast<std::size_t> (i)].data(),
                                                    n << i);

    if (n > 0)
        std::memcpy (output, levels[0].data(), sizeof (float) * static_cast<std::size_t> (n));
}

void HalfBandOversampler::upsampleStereo (HalfBandOversampler& left, HalfBandOversampler& right,
                                          const float* inputLeft, const float* inputRight, int n, float** top,
                                          InstructionSet set) noexcept
{
    // With differing counts the level layouts differ, so each channel runs alone.
    if (left.numStages != right.numStages)
    {
        top[0] = left.upsample (inputLeft, n);
        top[1] = right.upsample (inputRight, n);
        return;
    }

    n = std::clamp (n, 0, maxBlockSize);

    if (n > 0)
    {
        std::memcpy (left.levels[0].data(), inputLeft, sizeof (float) * static_cast<std::size_t> (n));
        std::memcpy (right.levels[0].data(), inputRight, sizeof (float) * static_cast<std::size_t> (n));
    }

    for (int i = 0; i < left.numStages; ++i)
    {
        const auto from = static_cast<std::size_t> (i), to = static_cast<std::size_t> (i + 1);
        const float* in[2] = { left.levels[from].data(), right.levels[from].data() };
        float* out[2] = { left.levels[to].data(), right.levels[to].data() };
        // A pair of stages with differing half lengths falls back inside HalfBandStage to one
        // channel at a time.
        HalfBandStage::upsampleStereo (left.stages[from], right.stages[from], in, out, n << i, set);
    }

    top[0] = left.levels[static_cast<std::size_t> (left.numStages)].data();
    top[1] = right.levels[static_cast<std::size_t> (right.numStages)].data();
}

void HalfBandOversampler::downsampleStereo (HalfBandOversampler& left, HalfBandOversampler& right,
                                            float* outputLeft, float* outputRight, int n,
                                            InstructionSet set) noexcept
{
    if (left.numStages != right.numStages)
    {
        left.downsample (outputLeft, n);
        right.downsample (outputRight, n);
        return;
    }

    n = std::clamp (n, 0, maxBlockSize);

    // Both pads go in first, as downsample() does for each channel.
    left.delayTopLevel (n);
    right.delayTopLevel (n);

    for (int i = left.numStages - 1; i >= 0; --i)
    {
        const auto from = static_cast<std::size_t> (i + 1), to = static_cast<std::size_t> (i);
        const float* in[2] = { left.levels[from].data(), right.levels[from].data() };
        float* out[2] = { left.levels[to].data(), right.levels[to].data() };
        // Going down, stage i is the one between level i + 1 and level i, hence stages[to].
        HalfBandStage::downsampleStereo (left.stages[to], right.stages[to], in, out, n << i, set);
    }

    if (n > 0)
    {
        std::memcpy (outputLeft, left.levels[0].data(), sizeof (float) * static_cast<std::size_t> (n));
        std::memcpy (outputRight, right.levels[0].data(), sizeof (float) * static_cast<std::size_t> (n));
    }
}
