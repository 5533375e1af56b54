/*
 * Runs the engine's signal path. process cuts each call into pieces that end on control-period
 * edges and calls updateControl whenever a period begins. processSubBlock takes each piece up to
 * the oversampled rate, through the five filter sections and the drive stage, back down, then
 * through the DC blocker and the two delays before mixing dry and wet and applying output gain.
 * Filter states live per channel in channels, are packed as left/right FloatPairs for the inner
 * loops, and are written back after each piece. Values that change over a period move linearly
 * with each sample's position in it.
 */
#include "ColorEQEngine.h"

#include "Simd.h"

#include <algorithm>
#include <cmath>
#include "common/ExactlyEqual.h"

namespace
{
    constexpr int numSections = FilterCoefficients::numSections;
    // Largest number of oversampled steps in one piece (16 host samples times the largest factor);
    // it sizes the stack arrays below.
    constexpr int maxOversampled = ColorEQEngine::controlPeriod * HalfBandOversampler::maxFactor;

    // p of 0 gives start and p of 1 gives end; callers pass positions in (0, 1].
    inline float lerp (float start, float end, float p) noexcept
    {
        return start + (end - start) * p;
    }
}

//==============================================================================
void ColorEQEngine::process (float* left, float* right, int numSamples) noexcept
{
    // controlSamplesLeft carries over between calls, so a period split across two calls still gets
    // only one control update.
    for (int position = 0; position < numSamples;)
    {
        if (controlSamplesLeft == 0)
        {
            updateControl();
            controlSamplesLeft = controlPeriod;
        }

        // A piece ends at the end of the call or of the period, whichever comes first. For
        // example, with 5 samples left in the period and 40 in the call, n is 5 and the offset is
        // 11.
        const auto n = std::min (numSamples - position, static_cast<int> (controlSamplesLeft));
        processSubBlock (left + position, right + position, n, controlPeriod - controlSamplesLeft);
        controlSamplesLeft -= n;
        position += n;
    }
}

void ColorEQEngine::processSubBlock (float* left, float* right, int n, int offset) noexcept
{
    const int factor = oversamplingFactor;
    const int count = n * factor;
    // Oversampled steps in a full period, for example 128 at factor 8.
    const auto periodLength = static_cast<float> (controlPeriod * factor);
    float* up[2];
    upsampleInput (left, right, n, up);

    // Positions in the period and the coefficients of the sections that move,
    // shared by both channels.
    float position[maxOversampled];

    // The +1 makes the period's last step land exactly on 1, where values reach their end; for
    // example offset 15, factor 8, i 7 gives 128/128. The first step is 1/128, because 0 belongs
    // to the previous period's last step.
    for (int i = 0; i < count; ++i)
        position[i] = static_cast<float> (offset * factor + i + 1) / periodLength;

    // Filter sections that all pass the signal on leave their states to be
    // stepped beside the drive stage.
    PassingSections passing;

    // If runFilters returns true, the signal was not touched and the drive stage steps the section
    // states; those states are then unpacked here. Otherwise runFilters has already stored them.
    if (runFilters (up, count, position, passing))
    {
        runDriveStage (up, count, position, &passing);
        FloatPair s1[numSections], s2[numSections];
        passing.store (s1, s2);
        keepSectionStates (s1, s2);
    }
    else
    {
        runDriveStage (up, count, position, nullptr);
    }

    // n is at most 16, so one control period of room is enough.
    float wet[2][controlPeriod];
    HalfBandOversampler::downsampleStereo (oversamplers[0], oversamplers[1], wet[0], wet[1], n, instructionSet);

    float* samples[2] = { left, right };

    for (int k = 0; k < n; ++k)
    {
        // Host-rate position with the same +1 convention, so the last sample of the period uses
        // mixEnd and outputGainEnd.
        const auto q = static_cast<float> (offset + k + 1) / static_cast<float> (controlPeriod);
        const auto mix = lerp (mixStart, mixEnd, q);
        const auto gain = lerp (outputGainStart, outputGainEnd, q);

        for (int c = 0; c < 2; ++c)
        {
            auto& ch = channels[static_cast<std::size_t> (c)];
            const auto w = wet[c][k];
            // One-pole DC blocker: y = x - previous x + dcCoefficient times previous y.
            const auto y = (w - ch.dcLastInput) + ch.dcCoefficient * ch.dcLastOutput;
            ch.dcLastInput = w;
            ch.dcLastOutput = y;

            ch.wetDelay.write (y);
            // The wet path is delayed by wetDelaySamples and the dry path by latencySamples, so
            // both come out equally late.
            const auto delayedWet = ch.wetDelay.read (wetDelaySamples);
            ch.dryDelay.write (samples[c][k]);
            const auto delayedDry = ch.dryDelay.read (latencySamples);

            // A linear dry/wet crossfade, with the output gain applied to the sum.
            samples[c][k] = ((1.0f - mix) * delayedDry + mix * delayedWet) * gain;
        }
    }
}

void ColorEQEngine::upsampleInput (const float* left, const float* right, int n, float** up) noexcept
{
    auto* shared = sharedUpsampling;
    // fits means the shared buffer still has room for these n host samples after the ones already
    // done in this chunk.
    const bool fits = shared != nullptr && shared->position + n <= shared->capacity;
    const int factor = oversamplingFactor;

    if (fits && shared->replay)
    {
        // Replayed samples go into the oversampler's top-level buffer, so later stages find them
        // in the same place as after upsampling.
        for (std::size_t c = 0; c < 2; ++c)
        {
            auto& os = oversamplers[c];
            up[c] = os.levels[static_cast<std::size_t> (os.numStages)].data();
            std::copy_n (shared->channels[c] + shared->position * factor, n * factor, up[c]);
        }
    }
    else
    {
        HalfBandOversampler::upsampleStereo (oversamplers[0], oversamplers[1], left, right, n, up, instructionSet);

        // The recording engine saves what it just upsampled so the other engine can replay it.
        if (fits)
            for (std::size_t c = 0; c < 2; ++c)
                std::copy_n (up[c], n * factor, shared->channels[c] + shared->position * factor);
    }

    // position advances even when nothing fits. Once one piece overflows, every later piece of the
    // chunk also fails the check and upsamples on its own.
    if (shared != nullptr)
        shared->position += n;
}

namespace
{
    // One filter section over a piece: its gains when they hold still, else
    // the start and the travel of each coefficient across the period. A held
    // section whose output is its input (m0 1, m1 and m2 0, as every section
    // of a flat setting) passes the signal on untouched whatever its state:
    // only the state moves on, off the signal's path.
    struct Section
    {
        // moving: the coefficients changed this period. passes: held, and its output equals its
        // input.
        bool moving, passes;
        FloatPair a1, a2, a3, m0, m1, m2;          // held
        // A moving section keeps its start values (the previous design) in g, k and the m slots,
        // and in each d field the travel to the current design.
        FloatPair g, dg, k, dk, dm0, dm1, dm2;     // moving: start (m0 .. m2 in the held slots) and travel
    };

    // The sections over count samples of both channels side by side, built
    // once for each instruction set.
    TAMBERLIN_INLINE_BODY void filterSamples (float* const* up, int count, const float* position, const Section* sections,
                                              FloatPair* s1, FloatPair* s2) noexcept
    {
        const auto one = FloatPair::all (1.0f), two = FloatPair::all (2.0f);

       #if ! TAMBERLIN_PASSING_SECTIONS
        // (Elsewhere such sections are stepped beside the drive stage and never come here.)
        if (std::all_of (sections, sections + numSections, [] (const Section& sec) { return sec.passes; }))
        {
            // The signal stays as it is; every section hears it.
            for (int i = 0; i < count; ++i)
            {
                const auto x = FloatPair::of (up[0][i], up[1][i]);
                FloatPair bp, lp;

                for (int j = 0; j < numSections; ++j)
                    stepSection (x, sections[j].a1, sections[j].a2, sections[j].a3, two, s1[j], s2[j], bp, lp);
            }

            return;
        }
       #endif

        for (int i = 0; i < count; ++i)
        {
            auto x = FloatPair::of (up[0][i], up[1][i]);
            const auto p = FloatPair::all (position[i]);

            for (int j = 0; j < numSections; ++j)
            {
                const auto& sec = sections[j];
                FloatPair bp, lp;

                if (sec.passes)
                {
                    stepSection (x, sec.a1, sec.a2, sec.a3, two, s1[j], s2[j], bp, lp);
                }
                else if (sec.moving)
                {
                    // g and k move linearly with position, and the gains are recomputed each step
                    // with the same formula as gainsFor.
                    const auto g = sec.g + sec.dg * p;
                    const auto k = sec.k + sec.dk * p;
                    const auto a1 = one / ((g + k) * g + one);
                    stepSection (x, a1, a1 * g, g * g * a1, two, s1[j], s2[j], bp, lp);
                    // The output mix also moves linearly, from the previous design's m values to
                    // the current ones.
                    x = (sec.m0 + sec.dm0 * p) * x + (sec.m1 + sec.dm1 * p) * bp + (sec.m2 + sec.dm2 * p) * lp;
                }
                else
                {
                    // The gains of a held section are computed once per period in updateControl.
                    stepSection (x, sec.a1, sec.a2, sec.a3, two, s1[j], s2[j], bp, lp);
                    x = sec.m0 * x + sec.m1 * bp + sec.m2 * lp;
                }
            }

            up[0][i] = x.first();
            up[1][i] = x.second();
        }
    }

    // One body, built twice: this copy for the baseline, the one below with AVX2/FMA enabled;
    // instructionSet chooses between them at run time.
    void filterSamplesBaseline (float* const* up, int count, const float* position, const Section* sections,
                                FloatPair* s1, FloatPair* s2) noexcept
    {
        filterSamples (up, count, position, sections, s1, s2);
    }

   #if TAMBERLIN_AVX2_PATH
    TAMBERLIN_TARGET_AVX2_FMA
    void filterSamplesAvx2 (float* const* up, int count, const float* position, const Section* sections,
                            FloatPair* s1, FloatPair* s2) noexcept
    {
        filterSamples (up, count, position, sections, s1, s2);
    }
   #endif
}

bool ColorEQEngine::runFilters (float* const* up, int count, const float* position, PassingSections& passing) noexcept
{
    // Describes each section for this period from coefficients and previousCoefficients, and packs
    // both channels' states side by side.
    Section sections[numSections];
    FloatPair s1[numSections], s2[numSections];

    for (int i = 0; i < numSections; ++i)
    {
        const auto idx = static_cast<std::size_t> (i);
        const auto& c = coefficients[i];
        const auto& prev = previousCoefficients[i];
        auto& sec = sections[i];
        // sectionUnchanged is a bit-for-bit comparison made in updateControl.
        sec.moving = ! sectionUnchanged[idx];
        // Only a held section whose mix is exactly 1, 0, 0 counts as passing; a moving one goes
        // through the interpolated path even if it is headed to a flat setting.
        sec.passes = ! sec.moving && quill::exactlyEqual (c.m0, 1.0f) && quill::exactlyEqual (c.m1, 0.0f) && quill::exactlyEqual (c.m2, 0.0f);

        if (sec.moving)
        {
            // Starting from the previous design makes the last step of the period reach the
            // current one.
            sec.g = FloatPair::all (prev.g);    sec.dg = FloatPair::all (c.g - prev.g);
            sec.k = FloatPair::all (prev.k);    sec.dk = FloatPair::all (c.k - prev.k);
            sec.m0 = FloatPair::all (prev.m0);  sec.dm0 = FloatPair::all (c.m0 - prev.m0);
            sec.m1 = FloatPair::all (prev.m1);  sec.dm1 = FloatPair::all (c.m1 - prev.m1);
            sec.m2 = FloatPair::all (prev.m2);  sec.dm2 = FloatPair::all (c.m2 - prev.m2);
        }
        else
        {
            const auto& held = sectionGains[idx];
            sec.a1 = FloatPair::all (held.a1);
            sec.a2 = FloatPair::all (held.a2);
            sec.a3 = FloatPair::all (held.a3);
            sec.m0 = FloatPair::all (c.m0);
            sec.m1 = FloatPair::all (c.m1);
            sec.m2 = FloatPair::all (c.m2);
        }

        // Left state in first, right state in second.
        s1[i] = FloatPair::of (channels[0].svfState[idx].s1, channels[1].svfState[idx].s1);
        s2[i] = FloatPair::of (channels[0].svfState[idx].s2, channels[1].svfState[idx].s2);
    }

   #if TAMBERLIN_PASSING_SECTIONS
    static_assert (numSections == PassingSections::numSections, "the sections that pass are the engine's five");

    // When every section passes, the gains and states go to passing and the signal stays as it is.
    // The states come back through keepSectionStates once the drive stage has run.
    if (std::all_of (sections, sections + numSections, [] (const Section& sec) { return sec.passes; }))
    {
        FloatPair a1[numSections], a2[numSections], a3[numSections];

        for (int i = 0; i < numSections; ++i)
        {
            a1[i] = sections[i].a1;
            a2[i] = sections[i].a2;
            a3[i] = sections[i].a3;
        }

        passing.load (a1, a2, a3, s1, s2);
        return true;
    }
   #else
    (void) passing;
   #endif

   #if TAMBERLIN_AVX2_PATH
    if (instructionSet == InstructionSet::avx2Fma)
        filterSamplesAvx2 (up, count, position, sections, s1, s2);
    else
   #endif
        filterSamplesBaseline (up, count, position, sections, s1, s2);

    // The filter loop worked on packed copies, so the states must be written back into channels.
    keepSectionStates (s1, s2);
    return false;
}

void ColorEQEngine::keepSectionStates (const FloatPair* s1, const FloatPair* s2) noexcept
{
    for (int i = 0; i < numSections; ++i)
    {
        const auto idx = static_cast<std::size_t> (i);
        channels[0].svfState[idx] = { s1[i].first(), s2[i].first() };
        channels[1].svfState[idx] = { s1[i].second(), s2[i].second() };
    }
}

// Passes the period's start and end values and the mode fade to the shaper. A null beside means no
// filter sections are stepped alongside it.
void ColorEQEngine::runDriveStage (float* const* up, int count, const float* position, PassingSections* beside) noexcept
{
    AntialiasedShaper::Controls controls;
    controls.driveGainStart = driveGainStart;
    controls.driveGainEnd = driveGainEnd;
    controls.makeupStart = makeupStart;
    controls.makeupEnd = makeupEnd;
    controls.targetMode = targetMode;
    controls.sourceMode = sourceMode;
    controls.modeWeights = modeWeights;
    controls.modeFadeStep = modeFadeStep;
    shaper.process (up, count, position, controls, modeFade, instructionSet, beside);
}
