#pragma once

#include "DelayRing.h"
#include "HalfBandStage.h"

#include <array>
#include <vector>

/** Takes blocks of up to 16 host samples up by 2, 4 or 8 through a cascade of
    half-band stages, and back down through the same stages in reverse.

    Up and down paths together, plus a short pad delay at the top rate, delay
    the signal by a whole number of host samples (latencySamples: 95, 107 or
    111 for 1, 2 or 3 stages).
*/
struct HalfBandOversampler
{
    static constexpr int maxStages = 3;
    static constexpr int maxFactor = 1 << maxStages;
    static constexpr int maxBlockSize = 16;

    HalfBandOversampler();

    /** Builds the stages (count limited to 0..3), computes padSamples and
        latencySamples and sizes every buffer. Allocates; every ring starts at zero. */
    void prepare (int stageCount);

    /** Zeroes every stage's rings and the pad delay's contents. */
    void reset() noexcept;

    /** Takes over the up paths of other's stages, as many as both have, so
        that this one upsamples in step with it from here on. */
    void startUpPathInStepWith (const HalfBandOversampler& other) noexcept;

    /** Copies n host samples in and returns the n * 2^numStages oversampled
        samples, which the caller may change in place before downsample(). */
    float* upsample (const float* input, int n) noexcept;

    /** Brings the n * 2^numStages samples of the top level, as the caller left
        them, down to n host samples written to output. */
    void downsample (float* output, int n) noexcept;

    int getFactor() const noexcept { return 1 << numStages; }

    /** Both channels of a stereo pair at once, their FIR sums side by side:
        the same as upsample() on each up to the rounding of the sums. The two
        must be prepared alike; top receives the two top-level buffers. */
    static void upsampleStereo (HalfBandOversampler& left, HalfBandOversampler& right,
                                const float* inputLeft, const float* inputRight, int n, float** top,
                                InstructionSet set = bestInstructionSet()) noexcept;

    /** The way back for both channels, as downsample() on each. */
    static void downsampleStereo (HalfBandOversampler& left, HalfBandOversampler& right,
                                  float* outputLeft, float* outputRight, int n,
                                  InstructionSet set = bestInstructionSet()) noexcept;

    /** Delays the n * 2^numStages top-level samples by the pad, in place, so
        that the total latency is a whole number of host samples. */
    void delayTopLevel (int n) noexcept;

    int numStages = 0;
    int padSamples = 0;
    int latencySamples = 0;
    std::vector<HalfBandStage> stages;
    std::array<std::vector<float>, maxStages + 1> levels;
    DelayRing padDelay;
};
