/*
 * Handles the engine's control side. prepare sets the oversampling factor, delays, DC and
 * smoothing coefficients, builds shared tables and resets. updateControl runs at each period
 * start: on the first call after a reset it snaps everything to the targets from params; then it
 * steps the two-stage smoothers, redesigns the filters only when a smoothed value changed bit for
 * bit, freezes and restarts the drive-mode fade on a mode change, and refreshes makeup and section
 * gains. It leaves a start and an end value for each quantity, and the chain moves linearly
 * between them over the period.
 */
#include "ColorEQEngine.h"

#include "DriveMode.h"
#include "MakeupTable.h"
#include "ShaperTable.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include "common/ExactlyEqual.h"

namespace
{
    constexpr double pi = 3.14159265358979323846;

    constexpr float sqrtTwo = 1.41421354f;               // sqrt 2 in single precision
    // Added to the high-pass damping by its amount, so k goes from 1 when disengaged to sqrt 2
    // when engaged.
    constexpr float sqrtTwoMinusOne = 0.41421354f;

    constexpr double lowShelfHz = 95.0;
    constexpr double highShelfHz = 3900.0;
    constexpr double highPassParkedHz = 5.0;             // where a disengaged high-pass waits
    constexpr double highPassDisengageHz = 6.0;
    constexpr double lowPassParkedHz = 80000.0;
    constexpr double lowPassParkedShare = 0.45;          // of the oversampled rate

    // Designed frequencies never reach the oversampled Nyquist, so the
    // prewarping stays finite at rates far below the usual ones.
    constexpr double designLimitShare = 0.45;

    // Cutoff of the output DC blocker.
    constexpr double dcBlockerHz = 8.0;
    // Length of a drive-mode crossfade.
    constexpr double modeFadeSeconds = 0.03;

    // x when x > lo, else lo (a NaN included), then at most hi.
    inline float clampValue (float x, float lo, float hi) noexcept
    {
        return std::min (x > lo ? x : lo, hi);
    }

    inline bool sameBits (float a, float b) noexcept
    {
        // Compares bit patterns, not values. A NaN key therefore never matches a finite drive
        // gain, and 0 differs from -0.
        uint32_t ua, ub;
        std::memcpy (&ua, &a, sizeof (ua));
        std::memcpy (&ub, &b, sizeof (ub));
        return ua == ub;
    }

    inline bool sameBits (const SvfCoefficients& a, const SvfCoefficients& b) noexcept
    {
        return sameBits (a.g, b.g) && sameBits (a.k, b.k) && sameBits (a.m0, b.m0)
            && sameBits (a.m1, b.m1) && sameBits (a.m2, b.m2);
    }

    // Every member of both, bit for bit.
    inline bool sameBits (const EngineControls& a, const EngineControls& b) noexcept
    {
        // EngineControls holds only doubles, so a byte comparison says whether every smoothed
        // value stayed bit for bit.
        return std::memcmp (&a, &b, sizeof (EngineControls)) == 0;
    }

    inline SvfGains gainsFor (const SvfCoefficients& c) noexcept
    {
        SvfGains gains;
        // Trapezoidal SVF gains: a1 = 1 / (g(g + k) + 1), a2 = g a1, a3 = g squared times a1. The
        // moving path in the chain uses the same formula.
        gains.a1 = 1.0f / ((c.g + c.k) * c.g + 1.0f);
        gains.a2 = gains.a1 * c.g;
        gains.a3 = c.g * c.g * gains.a1;
        return gains;
    }

    inline float linearOutputGain (float outputGainDb) noexcept
    {
        // Decibels to linear; for example -6 dB gives about 0.501.
        return std::pow (10.0f, outputGainDb * 0.05f);
    }
}

//==============================================================================
void ColorEQEngine::prepare (double newSampleRate, int)
{
    sampleRate = newSampleRate;
    // For example, 48 kHz uses factor 8 (384 kHz), 96 kHz uses factor 4 and 192 kHz uses factor 2.
    oversamplingFactor = newSampleRate >= 176400.0 ? 2 : (newSampleRate >= 88200.0 ? 4 : 8);
    oversampledRate = oversamplingFactor * sampleRate;

    // Each half-band stage doubles the rate, so factors 2, 4 and 8 need 1, 2 and 3 stages.
    const int stageCount = oversamplingFactor == 2 ? 1 : (oversamplingFactor == 4 ? 2 : 3);

    for (auto& os : oversamplers)
        os.prepare (stageCount);

    // The shaper and the reconstruction filter add 8 oversampled samples.
    latencySamples = totalLatency;
    // The wet path already lags by the 8 oversampled samples, counted in host samples (1, 2 or 4),
    // plus the oversampler's own latency; it is delayed only by the rest.
    wetDelaySamples = totalLatency - 8 / oversamplingFactor - oversamplers[0].latencySamples;

    for (auto& ch : channels)
    {
        // Pole of the DC blocker; at 48 kHz it is about 0.99895.
        ch.dcCoefficient = static_cast<float> (std::exp (-2.0 * pi * dcBlockerHz / sampleRate));
        ch.dcLastInput = 0.0f;
        ch.dcLastOutput = 0.0f;
        ch.dryDelay.prepare (latencySamples + 12);
        ch.wetDelay.prepare (latencySamples + 12);
    }

    // One-pole coefficients per control period with 15 ms and 10 ms time constants; at 48 kHz the
    // 15 ms one is 1 - exp(-16/720), about 0.022.
    coeff15ms = 1.0 - std::exp (-controlPeriod / (0.015 * sampleRate));
    coeff10ms = 1.0 - std::exp (-controlPeriod / (0.010 * sampleRate));
    // Fade increment per oversampled sample; at 192 kHz it is 1/5760.
    modeFadeStep = 1.0f / static_cast<float> (oversampledRate * modeFadeSeconds);

    // The shared tables are built here, on the preparing thread, never on the audio thread.
    for (int mode = 0; mode < DriveMode::numModes; ++mode)
        ShaperTable::forMode (mode);

    MakeupTable::get();

    resetState();
}

void ColorEQEngine::resetState() noexcept
{
    for (auto& os : oversamplers)
        os.reset();

    for (auto& ch : channels)
    {
        ch.svfState = {};
        ch.dcLastInput = 0.0f;
        ch.dcLastOutput = 0.0f;
        ch.dryDelay.clear();
        ch.wetDelay.clear();
    }

    shaper.reset();
    needsInit = true;
    // Zero makes the next process call start a new period, which then snaps because needsInit is
    // set.
    controlSamplesLeft = 0;
}

void ColorEQEngine::startInStepWith (const ColorEQEngine& other) noexcept
{
    // Copies only filter, DC blocker and oversampler up-path state; params, smoothers and
    // needsInit are left alone.
    for (std::size_t c = 0; c < channels.size(); ++c)
    {
        const auto& from = other.channels[c];
        auto& to = channels[c];
        to.svfState = from.svfState;
        to.dcCoefficient = from.dcCoefficient;
        to.dcLastInput = from.dcLastInput;
        to.dcLastOutput = from.dcLastOutput;
        oversamplers[c].startUpPathInStepWith (other.oversamplers[c]);
    }
}

//==============================================================================
EngineControls ColorEQEngine::computeTargets() const noexcept
{
    EngineControls t;
    t.lowGainDb = params.lowGain;
    t.midGainDb = params.midGain;
    // Frequencies are clamped to their range and then smoothed as logarithms.
    t.logMidFreq = std::log (ColorEQParameter::clampToRange (ColorEQParameter::midFreq, params.midFreq));
    t.highGainDb = params.highGain;
    t.logHpfFreq = params.hpfOn ? std::log (ColorEQParameter::clampToRange (ColorEQParameter::hpfFreq, params.hpfFreq))
                                : std::log (static_cast<float> (highPassParkedHz));
    // Switched off, the low-pass parks at 80 kHz, or at 0.45 of the oversampled rate when that is
    // lower.
    t.logLpfFreq = params.lpfOn ? std::log (static_cast<double> (ColorEQParameter::clampToRange (ColorEQParameter::lpfFreq, params.lpfFreq)))
                                : std::log (std::min (lowPassParkedShare * oversampledRate, lowPassParkedHz));
    t.curveAmount = params.curve == 1 ? 1.0 : 0.0;

    // Switched off, the high-pass stays engaged while its cutoff glides down to 6 Hz.
    t.hpfAmount = params.hpfOn || smoothed.logHpfFreq > std::log (highPassDisengageHz) ? 1.0 : 0.0;
    t.lpfAmount = params.lpfOn ? 1.0 : 0.0;
    return t;
}

float ColorEQEngine::computeDriveGain() const noexcept
{
    const auto c = ColorEQParameter::clampToRange (ColorEQParameter::drive, params.drive);
    // The drive control is bent and clamped to 0..1, then mapped to -18..+18 dB. For example, c
    // 0.5 gives d 0.41, -3.24 dB and a gain of about 0.69.
    const auto d = clampValue (c - (1.0f - c) * (c * 0.36f), 0.0f, 1.0f);
    return std::pow (10.0f, (36.0f * d - 18.0f) * 0.05f);
}

FilterCoefficients ColorEQEngine::designFilters (const EngineControls& controls) const noexcept
{
    const auto fs = oversampledRate;
    const auto limit = designLimitShare * fs;
    // Capping at 0.45 of the oversampled rate keeps tan away from its pole.
    const auto prewarp = [fs, limit] (double hz) { return std::tan (pi * std::min (hz, limit) / fs); };

    const auto c = controls.curveAmount;
    const auto e = static_cast<float> (controls.hpfAmount);
    const auto l = static_cast<float> (controls.lpfAmount);

    FilterCoefficients f;

    {
        const auto gOff = static_cast<float> (prewarp (highPassParkedHz));
        const auto gH = static_cast<float> (prewarp (std::exp (controls.logHpfFreq)));
        // At e = 0 the mix is exactly 1, 0, 0, so a disengaged high-pass counts as passing. At e =
        // 1 the output is x - sqrt2 band - low, a high-pass with k = sqrt 2.
        f.highPass = { gOff + (gH - gOff) * e, 1.0f + sqrtTwoMinusOne * e, 1.0f, -sqrtTwo * e, -e };
    }

    {
        // A = 10^(dB/40). At 0 dB A is 1, so m1 and m2 are exactly 0 and the shelf passes.
        const auto a = std::pow (10.0, controls.lowGainDb / 40.0);
        // Curve changes the damping: k is 2 at c = 0 and about 0.83 at c = 1.
        const auto k = static_cast<float> (1.0 / (0.5 + 0.7 * c));
        f.lowShelf = { static_cast<float> (prewarp (lowShelfHz) / std::sqrt (a)), k, 1.0f,
                       static_cast<float> (a - 1.0) * k, static_cast<float> (a * a - 1.0) };
    }

    {
        const auto a = std::pow (10.0, controls.midGainDb / 40.0);
        // Dividing k by A narrows the bell as the boost grows; flat, m1 is 0 and the bell passes.
        const auto k = static_cast<float> (1.0 / ((0.6 + 1.1 * c) * a));
        f.midBell = { static_cast<float> (prewarp (std::exp (controls.logMidFreq))), k, 1.0f,
                      static_cast<float> (a * a - 1.0) * k, 0.0f };
    }

    {
        const auto a = std::pow (10.0, controls.highGainDb / 40.0);
        const auto k = static_cast<float> (1.0 / (0.46 + 0.6 * c));
        // At 0 dB, m0 is 1 and m1 and m2 are 0, so the high shelf passes too.
        f.highShelf = { static_cast<float> (prewarp (highShelfHz) * std::sqrt (a)), k, static_cast<float> (a * a),
                        static_cast<float> ((1.0 - a) * a) * k, static_cast<float> (1.0 - a * a) };
    }

    // l = 0 passes the input unchanged; l = 1 gives the pure low-pass output with k = sqrt 2.
    f.lowPass = { static_cast<float> (prewarp (std::exp (controls.logLpfFreq))), sqrtTwo, 1.0f - l, 0.0f, l };
    return f;
}

//==============================================================================
void ColorEQEngine::advanceSmoothers() noexcept
{
    const auto t = computeTargets();
    auto& s1 = smoothingStage1;
    auto& s2 = smoothed;

    // Frequencies glide as logarithms, and faster than gains and amounts.
    TwoStageSmoother::step (s1.lowGainDb, s2.lowGainDb, t.lowGainDb, coeff15ms);
    TwoStageSmoother::step (s1.midGainDb, s2.midGainDb, t.midGainDb, coeff15ms);
    TwoStageSmoother::step (s1.logMidFreq, s2.logMidFreq, t.logMidFreq, coeff10ms);
    TwoStageSmoother::step (s1.highGainDb, s2.highGainDb, t.highGainDb, coeff15ms);
    TwoStageSmoother::step (s1.logHpfFreq, s2.logHpfFreq, t.logHpfFreq, coeff10ms);
    TwoStageSmoother::step (s1.logLpfFreq, s2.logLpfFreq, t.logLpfFreq, coeff10ms);
    TwoStageSmoother::step (s1.curveAmount, s2.curveAmount, t.curveAmount, coeff15ms);
    TwoStageSmoother::step (s1.hpfAmount, s2.hpfAmount, t.hpfAmount, coeff15ms);
    TwoStageSmoother::step (s1.lpfAmount, s2.lpfAmount, t.lpfAmount, coeff15ms);

    TwoStageSmoother::step (driveGainStage1, driveGainSmoothed, computeDriveGain(), coeff15ms);
    TwoStageSmoother::step (mixStage1, mixSmoothed, ColorEQParameter::clampToRange (ColorEQParameter::mix, params.mix), coeff15ms);
    TwoStageSmoother::step (outputGainStage1, outputGainSmoothed, linearOutputGain (params.outputGain), coeff15ms);
}

void ColorEQEngine::snapToTargets() noexcept
{
    // The cutoff first, so that a high-pass that is off starts disengaged.
    smoothed.logHpfFreq = computeTargets().logHpfFreq;

    const auto t = computeTargets();
    smoothingStage1 = t;
    smoothed = t;
    coefficients = designFilters (smoothed);

    const auto g = computeDriveGain();
    driveGainStage1 = driveGainSmoothed = g;
    mixStage1 = mixSmoothed = ColorEQParameter::clampToRange (ColorEQParameter::mix, params.mix);
    outputGainStage1 = outputGainSmoothed = linearOutputGain (params.outputGain);
    driveGainEnd = g;

    const auto mode = DriveMode::normalise (params.mode);
    targetMode = sourceMode = mode;
    modeFade = 1.0f;

    // The blend is entirely the current mode, and the fade is already complete.
    modeWeights = {};
    modeWeights[static_cast<std::size_t> (mode)] = 1.0;
    makeupEnd = {};
    makeupStart = {};
    // NaN keys for the other modes force a fresh table lookup the first time each of them is
    // needed.
    makeupKey.fill (std::numeric_limits<float>::quiet_NaN());
    makeupEnd[static_cast<std::size_t> (mode)] = MakeupTable::makeupGain (g, mode);
    makeupKey[static_cast<std::size_t> (mode)] = g;

    mixEnd = ColorEQParameter::clampToRange (ColorEQParameter::mix, params.mix);
    outputGainEnd = linearOutputGain (params.outputGain);
    needsInit = false;
}

void ColorEQEngine::updateControl() noexcept
{
    if (needsInit)
        snapToTargets();

    // Snapshot of the values the current coefficients were designed from.
    const auto designedFrom = smoothed;
    advanceSmoothers();

    // The coefficients are those of the smoothed values; settled values keep them.
    previousCoefficients = coefficients;

    // Once every smoother has snapped, smoothed stops changing, the design is skipped and every
    // section comes out unchanged.
    if (! sameBits (smoothed, designedFrom))
        coefficients = designFilters (smoothed);

    // A mode change freezes the blend that sounds now and fades from it to the new mode.
    const auto mode = DriveMode::normalise (params.mode);

    if (mode != targetMode)
    {
        // Moves the weights toward the old target by the current fade progress, so the new fade
        // starts from what is sounding now.
        const auto s = static_cast<double> (smoothstep (modeFade));

        for (int j = 0; j < DriveMode::numModes; ++j)
        {
            auto& w = modeWeights[static_cast<std::size_t> (j)];
            w += ((j == targetMode ? 1.0 : 0.0) - w) * s;
        }

        // sourceMode is the mode whose weight is exactly 1, or -1 when the frozen blend mixes
        // modes.
        sourceMode = -1;

        for (int j = 0; j < DriveMode::numModes; ++j)
            if (quill::exactlyEqual (modeWeights[static_cast<std::size_t> (j)], 1.0))
                sourceMode = j;

        targetMode = mode;
        modeFade = 0.0f;
    }

    // Each period starts where the last one ended, so the segments join.
    driveGainStart = driveGainEnd;
    mixStart = mixEnd;
    outputGainStart = outputGainEnd;
    driveGainEnd = static_cast<float> (driveGainSmoothed);

    // Makeup gains only for the modes that sound, and only when the drive moved.
    for (int j = 0; j < DriveMode::numModes; ++j)
    {
        const auto idx = static_cast<std::size_t> (j);

        // Skip modes that are neither the target nor still fading out with a nonzero weight.
        if (j != targetMode && ! (modeFade < 1.0f && ! quill::exactlyEqual (modeWeights[idx], 0.0)))
            continue;

        // Reuse last period's end when it was computed for this same drive gain.
        makeupStart[idx] = sameBits (makeupKey[idx], driveGainStart) ? makeupEnd[idx]
                                                                     : MakeupTable::makeupGain (driveGainStart, j);
        makeupEnd[idx] = sameBits (driveGainEnd, driveGainStart) ? makeupStart[idx]
                                                                 : MakeupTable::makeupGain (driveGainEnd, j);
        makeupKey[idx] = driveGainEnd;
    }

    for (int i = 0; i < FilterCoefficients::numSections; ++i)
    {
        const auto idx = static_cast<std::size_t> (i);
        // Gains are computed for every section, but the chain uses them only for held sections.
        sectionUnchanged[idx] = sameBits (coefficients[i], previousCoefficients[i]);
        sectionGains[idx] = gainsFor (coefficients[i]);
    }

    // The mix and output gain end values are refreshed last, after their old values became this
    // period's start values above.
    mixEnd = static_cast<float> (mixSmoothed);
    outputGainEnd = static_cast<float> (outputGainSmoothed);
}
