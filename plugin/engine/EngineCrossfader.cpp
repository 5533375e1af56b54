#include "EngineCrossfader.h"

#include <algorithm>
#include <cmath>

namespace
{
    constexpr double warmupSeconds = 0.02;
    constexpr double fadeSeconds = 0.03;

    constexpr float largeMove = 0.5f;             // of a control's range
    constexpr float smallMove = 1.0f / 32.0f;
    constexpr double fullRangeSeconds = 0.02;     // faster than a full range in this crossfades at once

    // The largest movement; NaN entries are passed over.
    float largestMovement (const ColorEQParams::Movement& deltas) noexcept
    {
        float g = 0.0f;

        for (auto d : deltas)
            if (std::abs (d) > g)
                g = std::abs (d);

        return g;
    }

    inline bool switchesDiffer (const ColorEQParams& a, const ColorEQParams& b) noexcept
    {
        return a.curve != b.curve || a.hpfOn != b.hpfOn || a.lpfOn != b.lpfOn;
    }

    inline bool containsAll (uint32_t mask, uint32_t bits) noexcept
    {
        return (mask & bits) == bits;
    }

    template <typename Container>
    void copyContents (const Container& from, Container& to) noexcept
    {
        std::copy_n (from.begin(), std::min (from.size(), to.size()), to.begin());
    }
}

void EngineCrossfader::prepare (double newSampleRate, int blockSize)
{
    for (auto& e : engine)
        e.prepare (newSampleRate, blockSize);

    sampleRate = newSampleRate;
    warmupSamples = static_cast<int32_t> (std::ceil (warmupSeconds * newSampleRate));
    fadeSamples = static_cast<int32_t> (std::ceil (fadeSeconds * newSampleRate));
    reset();
}

void EngineCrossfader::reset() noexcept
{
    for (auto& e : engine)
        e.resetState();

    crossfadePosition = -1;
    hasProcessed = false;
    pendingChange = false;
    tentativeSwitch = false;
    previousMoveMask = 0;
    samplesSinceChange = 0;
}

//==============================================================================
void EngineCrossfader::beginBlock (const ColorEQParams& snapshot) noexcept
{
    if (! hasProcessed)
    {
        // The first block after a preparation or reset never crossfades.
        engine[static_cast<std::size_t> (activeEngine)].params = snapshot;
        current = snapshot;
        lastParamVersion = snapshot.version;
        samplesSinceChange = 0;
        return;
    }

    if (tentativeSwitch)
    {
        tentativeSwitch = false;

        const auto big = ColorEQParams::movementMask (previous, current, largeMove);
        const auto small = ColorEQParams::movementMask (current, snapshot, smallMove);
        previousMoveMask = small;

        if (snapshot.version == lastParamVersion && ! switchesDiffer (snapshot, previous))
        {
            if (containsAll (small, big))
            {
                // The same controls moved on the same way: a drag, not a jump. The old engine glides.
                crossfadePosition = -1;
                samplesSinceChange = 0;
                engine[static_cast<std::size_t> (activeEngine)].params = snapshot;
                current = snapshot;
            }
            else if (ColorEQParams::differs (current, snapshot))
            {
                pending = snapshot;
                pendingChange = true;
            }

            return;
        }

        crossfadePosition = -1;
        current = previous;
        applyParams (snapshot);
        return;
    }

    if (crossfadePosition >= 0)
    {
        pending = snapshot;
        pendingChange = true;
        return;
    }

    applyParams (snapshot);
}

void EngineCrossfader::applyParams (const ColorEQParams& p) noexcept
{
    const auto elapsed = static_cast<double> (samplesSinceChange) / sampleRate;
    samplesSinceChange = 0;

    if (p.version != lastParamVersion && ColorEQParams::differs (current, p))
    {
        // A preset, a restored state or a value set from the page: crossfade however small the change.
        lastParamVersion = p.version;
        previousMoveMask = ColorEQParams::movementMask (current, p, smallMove);
        startCrossfade (p, false);
        return;
    }

    lastParamVersion = p.version;

    bool crossfade = false, tentative = false;

    if (switchesDiffer (p, current))
    {
        crossfade = true;
    }
    else
    {
        const auto g = largestMovement (ColorEQParams::normalisedDeltas (current, p));
        const auto limit = std::max (largeMove, static_cast<float> (elapsed / fullRangeSeconds));
        crossfade = g > limit;
        tentative = ! crossfade && g > largeMove;
    }

    if (tentative && containsAll (previousMoveMask, ColorEQParams::movementMask (current, p, largeMove)))
        tentative = false;

    previousMoveMask = ColorEQParams::movementMask (current, p, smallMove);

    if (crossfade || tentative)
    {
        startCrossfade (p, tentative);
        return;
    }

    engine[static_cast<std::size_t> (activeEngine)].params = p;
    current = p;
}

void EngineCrossfader::startCrossfade (const ColorEQParams& p, bool tentative) noexcept
{
    previous = current;
    tentativeSwitch = tentative;

    auto& incoming = engine[static_cast<std::size_t> (1 - activeEngine)];
    incoming.resetState();
    incoming.params = p;
    warmStart (engine[static_cast<std::size_t> (activeEngine)], incoming);

    crossfadePosition = 0;
    current = p;
}

void EngineCrossfader::warmStart (const ColorEQEngine& from, ColorEQEngine& to) noexcept
{
    // The incoming engine starts in step with the input: its filters and the
    // up paths of its oversamplers; its output path fills during the warm-up.
    for (std::size_t c = 0; c < 2; ++c)
    {
        const auto& src = from.channels[c];
        auto& dst = to.channels[c];
        dst.svfState = src.svfState;
        dst.dcCoefficient = src.dcCoefficient;
        dst.dcLastInput = src.dcLastInput;
        dst.dcLastOutput = src.dcLastOutput;

        const auto& srcOs = from.oversamplers[c];
        auto& dstOs = to.oversamplers[c];
        const auto numStages = static_cast<std::size_t> (std::min (srcOs.numStages, dstOs.numStages));

        for (std::size_t i = 0; i < numStages; ++i)
        {
            const auto& s = srcOs.stages[i];
            auto& d = dstOs.stages[i];
            copyContents (s.upHistory, d.upHistory);
            copyContents (s.upDelay, d.upDelay);
            d.upPos = s.upPos;
            d.upDelayPos = s.upDelayPos;
        }
    }
}

//==============================================================================
void EngineCrossfader::process (float* left, float* right, int numSamples) noexcept
{
    if (numSamples < 1)
        return;

    samplesSinceChange += numSamples;
    hasProcessed = true;

    for (int done = 0; done < numSamples;)
    {
        if (crossfadePosition < 0)
        {
            engine[static_cast<std::size_t> (activeEngine)].process (left + done, right + done, numSamples - done);
            return;
        }

        const auto boundary = tentativeSwitch ? scratchSize
                            : crossfadePosition < warmupSamples ? warmupSamples - crossfadePosition
                                                                : warmupSamples + fadeSamples - crossfadePosition;
        const auto count = std::min ({ scratchSize, numSamples - done, boundary });

        processCrossfadeChunk (left + done, right + done, count);
        done += count;

        if (crossfadePosition < warmupSamples + fadeSamples)
            continue;

        // The incoming engine is heard alone from here on.
        crossfadePosition = -1;
        activeEngine = 1 - activeEngine;

        if (pendingChange)
        {
            pendingChange = false;
            previousMoveMask = 0;
            applyParams (pending);
            samplesSinceChange = numSamples - done;
        }
    }
}

void EngineCrossfader::processCrossfadeChunk (float* left, float* right, int count) noexcept
{
    std::copy_n (left, count, scratchLeft.begin());
    std::copy_n (right, count, scratchRight.begin());

    engine[static_cast<std::size_t> (activeEngine)].process (left, right, count);
    engine[static_cast<std::size_t> (1 - activeEngine)].process (scratchLeft.data(), scratchRight.data(), count);

    for (int s = 0; s < count; ++s)
    {
        float w = 0.0f;

        if (! tentativeSwitch)
        {
            const auto j = crossfadePosition + s - warmupSamples;
            w = j <= 0 ? 0.0f : std::min (static_cast<float> (j) / static_cast<float> (fadeSamples), 1.0f);
        }

        const auto y = w * w * (3.0f - 2.0f * w);
        const auto idx = static_cast<std::size_t> (s);
        left[s] += (scratchLeft[idx] - left[s]) * y;
        right[s] += (scratchRight[idx] - right[s]) * y;
    }

    crossfadePosition += count;

    if (tentativeSwitch)
        crossfadePosition = std::min (crossfadePosition, warmupSamples);
}
