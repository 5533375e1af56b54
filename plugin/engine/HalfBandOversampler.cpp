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

    for (int i = 0; i < s; ++i)
    {
        const int a = stageHalfLengths[i];
        stages.emplace_back();
        stages.back().design (a);

        // Up and down steps each delay by 2a - 1 samples of the stage's high rate.
        total += (4 * a - 2) * (1 << (s - 1 - i));
    }

    const int factor = 1 << s;
    padSamples = (factor - total % factor) % factor;
    latencySamples = s > 0 ? (total + padSamples) / factor : 0;

    padDelay.prepare (padSamples + 12);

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

float* HalfBandOversampler::upsample (const float* input, int n) noexcept
{
    n = std::clamp (n, 0, maxBlockSize);

    if (n > 0)
        std::memcpy (levels[0].data(), input, sizeof (float) * static_cast<std::size_t> (n));

    for (int i = 0; i < numStages; ++i)
        stages[static_cast<std::size_t> (i)].upsample (levels[static_cast<std::size_t> (i)].data(),
                                                  levels[static_cast<std::size_t> (i + 1)].data(),
                                                  n << i);

    return levels[static_cast<std::size_t> (numStages)].data();
}

void HalfBandOversampler::downsample (float* output, int n) noexcept
{
    n = std::clamp (n, 0, maxBlockSize);

    if (padSamples > 0)
    {
        auto* top = levels[static_cast<std::size_t> (numStages)].data();

        for (int i = 0; i < (n << numStages); ++i)
        {
            padDelay.write (top[i]);
            top[i] = padDelay.read (padSamples);
        }
    }

    for (int i = numStages - 1; i >= 0; --i)
        stages[static_cast<std::size_t> (i)].downsample (levels[static_cast<std::size_t> (i + 1)].data(),
                                                    levels[static_cast<std::size_t> (i)].data(),
                                                    n << i);

    if (n > 0)
        std::memcpy (output, levels[0].data(), sizeof (float) * static_cast<std::size_t> (n));
}
