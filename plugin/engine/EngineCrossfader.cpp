/*
 * Runs two engines and moves the sound between them when a parameter change is too sudden to
 * glide. beginBlock() comes before each process() call: it settles a tentative hold, queues
 * snapshots that arrive during a fade in pending, or passes them to applyParams(), which asks
 * CrossfadeChoice. process() advances crossfadePosition through warmupSamples, where the incoming
 * engine runs unheard, and then fadeSamples of smoothstep blend. It then swaps activeEngine and
 * applies any pending set.
 */
#include "EngineCrossfader.h"

#include "CrossfadeChoice.h"

#include <algorithm>
#include <cmath>

namespace
{
    constexpr double warmupSeconds = 0.02;
    constexpr double fadeSeconds = 0.03;

    using CrossfadeChoice::Decision;
    using CrossfadeChoice::Resolution;
}

void EngineCrossfader::prepare (double newSampleRate, int blockSize)
{
    for (auto& e : engine)
        e.prepare (newSampleRate, blockSize);

    sampleRate = newSampleRate;
    // The counts are rounded up: 0.03 s at 22050 Hz is 661.5, giving 662 fade samples.
    warmupSamples = static_cast<int32_t> (std::ceil (warmupSeconds * newSampleRate));
    fadeSamples = static_cast<int32_t> (std::ceil (fadeSeconds * newSampleRate));
    reset();
}

void EngineCrossfader::reset() noexcept
{
    for (auto& e : engine)
        e.resetState();

    // -1 means no crossfade; hasProcessed false makes the next beginBlock adopt its snapshot
    // outright.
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
        // sameVersion is checked against the version taken when the hold began, so a preset
        // arriving now is decided anew.
        const auto resolution = CrossfadeChoice::resolveHeld (previous, current, snapshot, snapshot.version == lastParamVersion);
        // The mask runs from the held set to this block's, so the next decide() sees which
        // controls kept moving.
        previousMoveMask = ColorEQParams::movementMask (current, snapshot, CrossfadeChoice::smallMove);

        if (resolution == Resolution::confirm)
        {
            if (ColorEQParams::differs (current, snapshot))
            {
                pending = snapshot;
                pendingChange = true;
            }

            return;
        }

        // Nothing of the incoming engine was heard, since a tentative fade keeps its weight at
        // zero. current returns to the outgoing set before anything is decided.
        crossfadePosition = -1;
        current = previous;

        if (resolution == Resolution::cancel)
        {
            // The same controls moved on the same way: a drag, not a jump. The old engine glides.
            samplesSinceChange = 0;
            engine[static_cast<std::size_t> (activeEngine)].params = snapshot;
            current = snapshot;
            return;
        }

        applyParams (snapshot);
        return;
    }

    // Mid-fade only the newest snapshot is kept; each one overwrites the last.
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
    // Seconds since the previous decision, restarted here for the next one.
    const auto elapsed = static_cast<double> (samplesSinceChange) / sampleRate;
    samplesSinceChange = 0;

    const auto decision = CrossfadeChoice::decide (current, p, elapsed, p.version != lastParamVersion, previousMoveMask);
    lastParamVersion = p.version;
    previousMoveMask = ColorEQParams::movementMask (current, p, CrossfadeChoice::smallMove);

    if (decision == Decision::direct)
    {
        engine[static_cast<std::size_t> (activeEngine)].params = p;
        current = p;
        return;
    }

    startCrossfade (p, decision == Decision::tentative);
}

void EngineCrossfader::startCrossfade (const ColorEQParams& p, bool tentative) noexcept
{
    previous = current;
    tentativeSwitch = tentative;

    auto& incoming = engine[static_cast<std::size_t> (1 - activeEngine)];
    // The idle engine is reset and given the new set before it is brought into step with the
    // active one.
    incoming.resetState();
    incoming.params = p;
    incoming.startInStepWith (engine[static_cast<std::size_t> (activeEngine)]);

    crossfadePosition = 0;
    current = p;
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

        // A tentative fade, whose position stays clamped at the warm-up end, is cut only at
        // scratchSize. Otherwise chunks stop exactly at the warm-up and fade ends: with warm-up
        // 960 and position 900, the next chunk is at most 60.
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
            // Cleared so the pending set is judged on its own, not as a continuing drag.
            previousMoveMask = 0;
            applyParams (pending);
            // Only the samples left in this block count toward the next decision's elapsed time.
            samplesSinceChange = numSamples - done;
        }
    }
}

void EngineCrossfader::processCrossfadeChunk (float* left, float* right, int count) noexcept
{
    // These are copies of the dry input for the incoming engine, since the active one overwrites
    // left and right.
    std::copy_n (left, count, scratchLeft.begin());
    std::copy_n (right, count, scratchRight.begin());

    // Both engines take the same input and their up paths run in step, so the
    // incoming one replays what the active one upsampled and then takes over
    // its up path where it ended.
    auto& active = engine[static_cast<std::size_t> (activeEngine)];
    auto& incoming = engine[static_cast<std::size_t> (1 - activeEngine)];
    // Upsampled samples are shared only between equal factors within the oversampler's limit.
    const bool share = active.oversamplingFactor == incoming.oversamplingFactor && active.oversamplingFactor <= HalfBandOversampler::maxFactor;
    ColorEQEngine::SharedUpsampling shared;
    shared.channels[0] = sharedUpsampled[0].data();
    shared.channels[1] = sharedUpsampled[1].data();
    shared.capacity = scratchSize;

    active.sharedUpsampling = share ? &shared : nullptr;
    active.process (left, right, count);
    active.sharedUpsampling = nullptr;

    shared.position = 0;
    shared.replay = true;
    incoming.sharedUpsampling = share ? &shared : nullptr;
    incoming.process (scratchLeft.data(), scratchRight.data(), count);
    incoming.sharedUpsampling = nullptr;

    if (share)
        for (std::size_t c = 0; c < incoming.oversamplers.size(); ++c)
            incoming.oversamplers[c].startUpPathInStepWith (active.oversamplers[c]);

    for (int s = 0; s < count; ++s)
    {
        float w = 0.0f;

        if (! tentativeSwitch)
        {
            const auto j = crossfadePosition + s - warmupSamples;
            // j counts samples past warm-up. With a 1440-sample fade, j = 360 gives w = 0.25 and
            // smoothstep y = 0.156; j = 720 gives 0.5 and 0.5.
            w = j <= 0 ? 0.0f : std::min (static_cast<float> (j) / static_cast<float> (fadeSamples), 1.0f);
        }

        const auto y = w * w * (3.0f - 2.0f * w);
        const auto idx = static_cast<std::size_t> (s);
        // y = 0 leaves the active output, and y = 1 gives the incoming one.
        left[s] += (scratchLeft[idx] - left[s]) * y;
        right[s] += (scratchRight[idx] - right[s]) * y;
    }

    crossfadePosition += count;

    // A tentative fade stalls at the warm-up end, warm but silent, until beginBlock settles it.
    if (tentativeSwitch)
        crossfadePosition = std::min (crossfadePosition, warmupSamples);
}
