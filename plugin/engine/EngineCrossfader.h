#pragma once

#include "ColorEQEngine.h"
#include "ColorEQParams.h"

#include <array>
#include <cstdint>

/** Two engines, one heard at a time. Once per host block it decides how a new
    parameter set reaches the sound: directly (the active engine glides to it),
    by a crossfade (the other engine is reset to the new set, warmed up unheard
    for 20 ms, then faded in over 30 ms), or tentatively (warmed up, but held
    until the next block shows whether the same controls kept moving the same
    way, in which case the old engine takes the values after all).
*/
struct EngineCrossfader
{
    static constexpr int scratchSize = 256;

    /** Prepares both engines and sets the warm-up and fade lengths for the
        rate, then resets. Allocates; may throw when memory runs out. */
    void prepare (double newSampleRate, int blockSize);

    /** Clears both engines and returns to idle; the next block applies its set directly. */
    void reset() noexcept;

    /** Hands over the block's parameter set; called before the block's first chunk. */
    void beginBlock (const ColorEQParams& snapshot) noexcept;

    /** The decision for a new set. */
    void applyParams (const ColorEQParams& p) noexcept;

    /** Processes a chunk in place. */
    void process (float* left, float* right, int numSamples) noexcept;

    //==============================================================================
    std::array<ColorEQEngine, 2> engine;
    ColorEQParams current;
    ColorEQParams pending;
    ColorEQParams previous;
    std::array<float, scratchSize> scratchLeft;
    std::array<float, scratchSize> scratchRight;
    std::array<std::array<float, scratchSize * HalfBandOversampler::maxFactor>, 2> sharedUpsampled;   // one chunk's input, oversampled
    int32_t activeEngine = 0;
    int32_t crossfadePosition = -1;
    int32_t warmupSamples = 3600;
    int32_t fadeSamples = 1440;
    double sampleRate = 48000.0;
    int64_t samplesSinceChange = 0;
    int32_t lastParamVersion = 0;
    uint32_t previousMoveMask = 0;
    bool hasProcessed = false;
    bool pendingChange = false;
    bool tentativeSwitch = false;

private:
    void startCrossfade (const ColorEQParams& p, bool tentative) noexcept;
    void processCrossfadeChunk (float* left, float* right, int count) noexcept;
};
