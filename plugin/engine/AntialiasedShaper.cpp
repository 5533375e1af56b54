/*
 * Runs AntialiasedShaper's drive stage over blocks of oversampled stereo samples. Work goes in
 * chunks of up to 32 samples and three passes. The first pass builds each sample's drive terms
 * (which curves sound, and at what scale) and splits its path of five interpolated points into
 * pieces. The second turns the pieces into products for each channel. The third adds those into
 * the open B-spline sums and the reconstruction filter. The stage is built with PairQuad and, when
 * TAMBERLIN_AVX2_PATH is set, again with VectorQuad for AVX2 and FMA. State is copied into locals
 * and written back when the call ends.
 */
#include "AntialiasedShaper.h"

#include "AntialiasedShaperPaths.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include "common/ExactlyEqual.h"

using namespace shaper_detail;

namespace
{
    // p = 0 gives start and p = 1 gives end; lerp (2, 4, 0.5) gives 3.
    inline float lerp (float start, float end, float p) noexcept
    {
        return start + (end - start) * p;
    }

    // The curves that sound at a sample with drive gain g, makeup gains at p
    // and fade weight w.
    void collectTerms (DriveTerms& drive, const ShaperTable* const* tables, const AntialiasedShaper::Controls& c,
                       int target, float p, double g, float w) noexcept
    {
        // Each mode's makeup gain at this sample's place in the control period.
        double makeup[DriveMode::numModes];

        for (int m = 0; m < DriveMode::numModes; ++m)
            makeup[m] = lerp (c.makeupStart[static_cast<std::size_t> (m)], c.makeupEnd[static_cast<std::size_t> (m)], p);

        const auto wd = static_cast<double> (w);

        // Once the fade has finished, only the target curve sounds, scaled by makeup over drive
        // gain: makeup 2 and g 4 give a factor of 0.5, so a small signal comes out at the makeup
        // gain alone.
        if (w >= 1.0f)
        {
            drive.add (tables, target, makeup[target] / g);
        }
        else if (c.sourceMode >= 0)
        {
            // A crossfade between two modes. With w = 0.25, the target gets 0.25 of its makeup
            // over g and the source gets 0.75 of its own.
            const auto source = DriveMode::normalise (c.sourceMode);
            drive.add (tables, target, makeup[target] * wd / g);
            drive.add (tables, source, makeup[source] * (1.0 - wd) / g);
        }
        else
        {
            // A fade from the blend that sounded when the mode last changed.
            drive.add (tables, target, makeup[target] * wd / g);

            // Modes whose stored weight is exactly zero add no term, so only the modes that really
            // sounded in the old blend are integrated.
            for (int m = 0; m < DriveMode::numModes; ++m)
                if (! quill::exactlyEqual (c.modeWeights[static_cast<std::size_t> (m)], 0.0))
                    drive.add (tables, m, c.modeWeights[static_cast<std::size_t> (m)] * makeup[m] * (1.0 - wd) / g);
        }
    }

    // The stage works in chunks of this many samples.
    constexpr int chunk = 32;

    // Per channel, one quad for each sample of a chunk.
    template <typename Quad>
    using ChunkOf = Quad[2][chunk];

    // The second pass, each channel's products for n samples: both channels at
    // once when every piece has a cubic's length, else one channel after the other.
    template <typename Quad>
    TAMBERLIN_INLINE_BODY void bothChannelsLoop (const ChunkOf<Quad>& starts, const ChunkOf<Quad>& ends, const DriveTerms* const* drive,
                                               int n, ChunkOf<Quad>& products) noexcept
    {
        // When the paired routine does not handle a sample, both of that sample's channels are
        // worked one after the other instead.
        for (int i = 0; i < n; ++i)
            if (! paths::stereoCubicProducts (starts[0][i], ends[0][i], starts[1][i], ends[1][i], *drive[i], products[0][i], products[1][i]))
                for (int c = 0; c < 2; ++c)
                    products[c][i] = paths::channelProducts (starts[c][i], ends[c][i], *drive[i]);
    }

    template <typename Quad>
    TAMBERLIN_INLINE_BODY void eachChannelLoop (const ChunkOf<Quad>& starts, const ChunkOf<Quad>& ends, const DriveTerms* const* drive,
                                                int n, ChunkOf<Quad>& products) noexcept
    {
        // Channel by channel: all n samples of channel 0, then all of channel 1.
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
                products[c][i] = paths::channelProducts (starts[c][i], ends[c][i], *drive[i]);
    }

    // Each loop in a function of its own, built for each instruction set, so
    // that neither takes the other's registers.
    __attribute__ ((noinline)) void stereoPass (const ChunkOf<PairQuad>& starts, const ChunkOf<PairQuad>& ends,
                                                const DriveTerms* const* drive, int n, ChunkOf<PairQuad>& products) noexcept
    {
        // Chosen only when allCubicLengths held for the whole chunk.
        bothChannelsLoop (starts, ends, drive, n, products);
    }

    __attribute__ ((noinline)) void channelPass (const ChunkOf<PairQuad>& starts, const ChunkOf<PairQuad>& ends,
                                                 const DriveTerms* const* drive, int n, ChunkOf<PairQuad>& products) noexcept
    {
        eachChannelLoop (starts, ends, drive, n, products);
    }

   #if TAMBERLIN_AVX2_PATH
    // Overloads with VectorQuad, picked by the quad type runStage was built with.
    TAMBERLIN_TARGET_AVX2_FMA_FLATTEN __attribute__ ((noinline))
    void stereoPass (const ChunkOf<VectorQuad>& starts, const ChunkOf<VectorQuad>& ends, const DriveTerms* const* drive, int n,
                     ChunkOf<VectorQuad>& products) noexcept
    {
        bothChannelsLoop (starts, ends, drive, n, products);
    }

    TAMBERLIN_TARGET_AVX2_FMA_FLATTEN __attribute__ ((noinline))
    void channelPass (const ChunkOf<VectorQuad>& starts, const ChunkOf<VectorQuad>& ends, const DriveTerms* const* drive, int n,
                      ChunkOf<VectorQuad>& products) noexcept
    {
        eachChannelLoop (starts, ends, drive, n, products);
    }
   #endif

    // The stage's loop, built once for each instruction set with its quads.
    template <typename Quad>
    TAMBERLIN_INLINE_BODY void runStage (AntialiasedShaper::State& state, float* const* up, int count, const float* position,
                                         const AntialiasedShaper::Controls& controls, float& fade, PassingSections* beside) noexcept
    {
        // tables[m] is read for mode m, as makeup and modeWeights are, so this order must follow
        // DriveMode's numbering.
        const ShaperTable* tables[DriveMode::numModes] = { &ShaperTable::forMode (DriveMode::tape),
                                                           &ShaperTable::forMode (DriveMode::tube),
                                                           &ShaperTable::forMode (DriveMode::sat) };
        const auto target = DriveMode::normalise (controls.targetMode);
        const auto targetIndex = static_cast<std::size_t> (target);
        // When the drive gain and the target's makeup stay fixed across the period, one DriveTerms
        // built here serves every sample whose fade has finished.
        const bool steadyGains = quill::exactlyEqual (controls.driveGainStart, controls.driveGainEnd)
                                 && quill::exactlyEqual (controls.makeupStart[targetIndex], controls.makeupEnd[targetIndex]);
        DriveTerms steady;

        if (steadyGains)
            steady.add (tables, target, static_cast<double> (controls.makeupStart[targetIndex]) / static_cast<double> (controls.driveGainStart));

        // A local copy of the state, written back after the last chunk.
        auto s = state;

        // A copy of its own, so that the sections' states stay in registers.
        PassingSections sections;

        if (beside != nullptr)
            sections = *beside;

        // In chunks, three passes: the pieces of every sample, each channel's
        // products, then the splines and the filter, so that each pass runs
        // as a tight loop of its own.
        for (int start = 0; start < count; start += chunk)
        {
            // The last chunk may be short: count 70 gives chunks of 32, 32 and 6. Only the first n
            // entries of the arrays below are used.
            const int n = std::min (chunk, count - start);
            float* out[2] = { up[0] + start, up[1] + start };
            Quad starts[2][chunk], ends[2][chunk];
            DriveTerms moving[chunk];
            const DriveTerms* drive[chunk];

            for (int i = 0; i < n; ++i)
            {
                const auto p = position[start + i];
                const auto g = static_cast<double> (lerp (controls.driveGainStart, controls.driveGainEnd, p));
                // The weight comes from the fade as it stands before this sample's step, so the
                // first sample uses the fade value that was passed in.
                const auto w = smoothstep (fade);
                drive[i] = &steady;

                // A fade in progress, or moving gains, needs terms of this sample's own; otherwise
                // the pointer stays on steady.
                if (w < 1.0f || ! steadyGains)
                {
                    collectTerms (moving[i], tables, controls, target, p, g, w);
                    drive[i] = &moving[i];
                }

                // The passing sections step on this sample before the stage reads it.
                if (beside != nullptr)
                    sections.step (out[0][i], out[1][i]);

                // The five points of the interval under work (h2 to h3), times g.
                const auto x = DoublePair::of (out[0][i], out[1][i]);
                const auto gain = DoublePair::all (g);
                const DoublePair nodes[6] = { s.history[0], s.history[1], s.history[2], s.history[3], s.history[4], x };
                DoublePair points[5];
                // The interval's ends are samples themselves and need no interpolation; both are
                // scaled by g.
                points[0] = gain * s.history[2];
                points[4] = gain * s.history[3];

                for (int row = 0; row < 3; ++row)
                {
                    auto sum = DoublePair::all (0.0);

                    for (int k = 0; k < 6; ++k)
                        sum += DoublePair::load (weights.interpolation[row][k]) * nodes[k];

                    points[row + 1] = gain * sum;
                }

                // Splits each channel's five points into the starts and ends of its four pieces.
                paths::piecesOf<Quad> (points, starts[0][i], ends[0][i], starts[1][i], ends[1][i]);

                // The oldest node drops out and x becomes h4.
                s.history[0] = s.history[1];
                s.history[1] = s.history[2];
                s.history[2] = s.history[3];
                s.history[3] = s.history[4];
                s.history[4] = x;

                // The fade moves by modeFadeStep and clamps at 1: a step of 0.3 gives 0, 0.3, 0.6,
                // 0.9 and then 1.
                if (fade < 1.0f)
                    fade = std::min (fade + controls.modeFadeStep, 1.0f);
            }

            Quad products[2][chunk];

            // The paired pass is used only if every sample in the chunk passes the test.
            if (paths::allCubicLengths (starts, ends, n))
                stereoPass (starts, ends, drive, n, products);
            else
                channelPass (starts, ends, drive, n, products);

            for (int i = 0; i < n; ++i)
            {
                DoublePair contribution[4];
                // Four B-spline contributions per lane, for this output sample and the next three.
                paths::bothChannels (products[0][i], products[1][i], contribution);

                // Overlap-add: contribution[0] completes this output with the open sums, and each
                // later term is carried forward, so a sample's contribution[3] is added three
                // samples later.
                const auto y = contribution[0] + s.spline[0];
                s.spline[0] = contribution[1] + s.spline[1];
                s.spline[1] = contribution[2] + s.spline[2];
                s.spline[2] = contribution[3];

                // reconstruct returns the previous sample's result, which adds one more sample of
                // delay.
                const auto shaped = AntialiasedShaper::reconstruct (y, s.reconstruction, s.held);
                out[0][i] = static_cast<float> (shaped.first());
                out[1][i] = static_cast<float> (shaped.second());
            }
        }

        // Written back only after every chunk, so the member state is untouched while the loop
        // runs.
        state = s;

        if (beside != nullptr)
            *beside = sections;
    }

    void runBaseline (AntialiasedShaper::State& state, float* const* up, int count, const float* position,
                      const AntialiasedShaper::Controls& controls, float& fade, PassingSections* beside) noexcept
    {
        runStage<PairQuad> (state, up, count, position, controls, fade, beside);
    }

   #if TAMBERLIN_AVX2_PATH
    TAMBERLIN_TARGET_AVX2_FMA_FLATTEN
    void runAvx2 (AntialiasedShaper::State& state, float* const* up, int count, const float* position,
                  const AntialiasedShaper::Controls& controls, float& fade, PassingSections* beside) noexcept
    {
        runStage<VectorQuad> (state, up, count, position, controls, fade, beside);
    }
   #endif
}

void AntialiasedShaper::process (float* const* up, int count, const float* position, const Controls& controls, float& fade,
                                 InstructionSet set, PassingSections* beside) noexcept
{
   #if TAMBERLIN_AVX2_PATH
    // The AVX2 build runs only when it was compiled in and requested; otherwise, even when avx2Fma
    // is requested, the baseline runs.
    if (set == InstructionSet::avx2Fma)
        return runAvx2 (state, up, count, position, controls, fade, beside);
   #endif

    runBaseline (state, up, count, position, controls, fade, beside);
}

//==============================================================================
void AntialiasedShaper::reset() noexcept
{
    // Zeroing the history, the open spline sums, the filter inputs and the held output makes the
    // next outputs those of a stage that has heard only zeros.
    const auto zero = DoublePair::all (0.0);
    std::fill (std::begin (state.history), std::end (state.history), zero);
    std::fill (std::begin (state.spline), std::end (state.spline), zero);
    std::fill (std::begin (state.reconstruction), std::end (state.reconstruction), zero);
    state.held = zero;
}
