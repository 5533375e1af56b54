#pragma once

#include "AntialiasedShaper.h"
#include "ColorEQParams.h"
#include "DelayRing.h"
#include "HalfBandOversampler.h"
#include "SvfSections.h"

#include <array>
#include <cmath>
#include <cstdint>

/** The nine control values of an engine: targets, first smoothing stage and
    smoothed values all share this shape. Frequencies are natural logarithms. */
struct EngineControls
{
    double lowGainDb = 0.0;
    double midGainDb = 0.0;
    double logMidFreq = 0.0;
    double highGainDb = 0.0;
    double logHpfFreq = 0.0;
    double logLpfFreq = 0.0;
    double curveAmount = 0.0;
    double hpfAmount = 0.0;
    double lpfAmount = 0.0;
};

/** One trapezoidal state-variable section: output = m0 x + m1 band + m2 low. */
struct SvfCoefficients
{
    float g = 0.0f, k = 1.0f, m0 = 1.0f, m1 = 0.0f, m2 = 0.0f;
};

/** The five sections in chain order. */
struct FilterCoefficients
{
    SvfCoefficients highPass, lowShelf, midBell, highShelf, lowPass;

    static constexpr int numSections = 5;

    SvfCoefficients& operator[] (int i) noexcept              { return (&highPass)[i]; }
    const SvfCoefficients& operator[] (int i) const noexcept  { return (&highPass)[i]; }
};

/** The per-sample gains of a section whose coefficients hold still. */
struct SvfGains
{
    float a1 = 0.0f, a2 = 0.0f, a3 = 0.0f;
};

/** The integrator states of one section of one channel. */
struct SvfState
{
    float s1 = 0.0f, s2 = 0.0f;
};

/** Two one-pole stages in series, stepped once per control period. A value
    within 1e-6 of what it follows lands on it, so settled values stop
    changing bit for bit. */
struct TwoStageSmoother
{
    static constexpr double snapThreshold = 1.0e-6;

    static void step (double& stage1, double& stage2, double target, double coefficient) noexcept
    {
        const auto d = target - stage1;
        stage1 = std::abs (d) < snapThreshold ? target : stage1 + d * coefficient;

        const auto d2 = stage1 - stage2;
        stage2 = std::abs (d2) < snapThreshold ? stage1 : stage2 + d2 * coefficient;
    }
};

/** One complete stereo colour EQ with drive, following one parameter set.

    Each channel runs at 2, 4 or 8 times the host rate through five filter
    sections and the antialiased drive stage, comes back down, loses its DC
    and is delayed so that the processed and the dry signal are both exactly
    latencySamples (112) late at every rate. Control work (smoothing, filter
    design, makeup gains, the drive-mode fade) runs once per 16 host samples,
    and the values move as straight segments across each period; periods run
    on across calls.

    The crossfader writes params and resets its engines; it warm-starts one
    from the other through startInStepWith().
*/
struct ColorEQEngine
{
    static constexpr int controlPeriod = 16;
    static constexpr int totalLatency = 112;

    struct ChannelState
    {
        std::array<SvfState, FilterCoefficients::numSections> svfState {};
        float dcCoefficient = 0.9995f;
        float dcLastInput = 0.0f;
        float dcLastOutput = 0.0f;
        DelayRing dryDelay;
        DelayRing wetDelay;
    };

    ColorEQEngine() = default;

    /** Sizes everything for the rate, builds the shared tables if needed and
        resets. Allocates, and may throw when memory runs out. The block size
        plays no part: the engine works in pieces of at most 16 samples. */
    void prepare (double newSampleRate, int blockSize);

    /** Clears all signal state; the next control update snaps every smoothed
        value to its target. */
    void resetState() noexcept;

    /** Takes over other's filter states, DC blocker and oversampler up paths,
        so that this engine, freshly reset, runs in step with the input at
        once; its down paths, shaper and delays fill as it runs. */
    void startInStepWith (const ColorEQEngine& other) noexcept;

    EngineControls computeTargets() const noexcept;
    float computeDriveGain() const noexcept;
    FilterCoefficients designFilters (const EngineControls& controls) const noexcept;
    void advanceSmoothers() noexcept;
    void snapToTargets() noexcept;

    /** The control work at the start of a period. */
    void updateControl() noexcept;

    /** Processes both channels in place, cut at the control-period edges. */
    void process (float* left, float* right, int numSamples) noexcept;

    /** n samples of both channels in place, starting at offset (0..15) within
        the current control period; n <= 16 - offset. */
    void processSubBlock (float* left, float* right, int n, int offset) noexcept;

    //==============================================================================
    ColorEQParams params;

    EngineControls smoothed;
    EngineControls smoothingStage1;
    double driveGainStage1 = 1.0, driveGainSmoothed = 1.0;
    double mixStage1 = 1.0, mixSmoothed = 1.0;
    double outputGainStage1 = 1.0, outputGainSmoothed = 1.0;

    FilterCoefficients coefficients;
    FilterCoefficients previousCoefficients;
    std::array<bool, FilterCoefficients::numSections> sectionUnchanged {};
    std::array<SvfGains, FilterCoefficients::numSections> sectionGains {};

    float driveGainStart = 1.0f, mixStart = 1.0f, outputGainStart = 1.0f;
    std::array<double, 3> modeWeights {};
    std::array<float, 3> makeupEnd {};
    std::array<float, 3> makeupStart {};
    std::array<float, 3> makeupKey {};

    double sampleRate = 48000.0;
    double oversampledRate = 192000.0;
    double coeff15ms = 0.1, coeff10ms = 0.1;
    int32_t oversamplingFactor = 8;
    int32_t wetDelaySamples = 0;
    int32_t latencySamples = 0;
    int32_t targetMode = 0;
    int32_t sourceMode = 0;
    int32_t controlSamplesLeft = 0;
    float driveGainEnd = 1.0f, mixEnd = 1.0f, outputGainEnd = 1.0f;
    float modeFade = 1.0f;
    float modeFadeStep = 0.001f;
    bool needsInit = true;

    std::array<ChannelState, 2> channels;
    std::array<HalfBandOversampler, 2> oversamplers;
    AntialiasedShaper shaper;   // both channels' drive stages

    /** The build of the inner loops the engine runs: the best this processor
        has, unless a test asks for the baseline. */
    InstructionSet instructionSet = bestInstructionSet();

    /** The oversampled input that the two engines of a crossfade share, both
        channels, host sample k of a chunk at k times the factor: the engine
        that upsamples records it, the other replays it in place of upsampling
        the same input again. The crossfader sets it around one process() call. */
    struct SharedUpsampling
    {
        float* channels[2] {};
        int capacity = 0;     // host samples each channel holds
        int position = 0;     // host samples of the chunk done so far
        bool replay = false;
    };

    SharedUpsampling* sharedUpsampling = nullptr;

private:
    // Both channels' n input samples at the oversampled rate, in the
    // oversamplers' top-level buffers: upsampled, or replayed from the crossfade's share.
    void upsampleInput (const float* left, const float* right, int n, float** up) noexcept;

    // Steps of a piece at the oversampled rate, both channels in place. When
    // every filter section passes the signal on, runFilters leaves the signal
    // alone, loads passing with the sections for the drive stage to step beside
    // its own work and returns true.
    bool runFilters (float* const* up, int count, const float* position, PassingSections& passing) noexcept;
    void runDriveStage (float* const* up, int count, const float* position, PassingSections* beside) noexcept;
    void keepSectionStates (const FloatPair* s1, const FloatPair* s2) noexcept;
};
