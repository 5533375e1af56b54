/*
 * Stage and Oversampler rebuild half-band up- and downsampling from an engine's designed stages,
 * Channel holds one side's filter, shaper, DC and delay state, and Chain drives both channels.
 * Chain::process splits each block at control-period boundaries and calls the engine's
 * updateControl when a period starts. For each channel it then upsamples, runs five state-variable
 * sections and the oracle shaper, downsamples, removes DC and mixes with the delayed dry signal.
 * Parameters ramp linearly across each period from the engine's start values to its end values.
 * Besides the control counter, the mode fade is the only value written back to the engine.
 */
#pragma once

// The engine's signal chain in its plainest form, one sample and one channel at
// a time, built from the DSP blocks' reference operations: the yardstick for
// the engine's fast paths. It takes its control values from an engine of its
// own (the control work is shared) and keeps every signal state itself.

#include "ColorEQEngine.h"
#include "DelayRing.h"
#include "HalfBandOversampler.h"
#include "ShaperOracle.h"

#include <algorithm>
#include <array>
#include <vector>

namespace reference_chain
{
    // One half-band stage, scalar, with plain rings.
    struct Stage
    {
        // Half length a: the rings hold 2a inputs, and fir reads coefficients c[0] to c[a - 1],
        // each serving a mirrored pair of taps.
        int a = 0;
        std::vector<float> c;                  // 2a odd taps
        std::vector<float> upRing, downRing;   // the last 2a inputs, newest at the back
        std::vector<float> upDelay, downDelay; // centre taps
        std::size_t upDelayPos = 0, downDelayPos = 0;

        explicit Stage (const HalfBandStage& designed)
            : a (designed.getHalfLength()), c (designed.getCoefficients()),
              upRing (static_cast<std::size_t> (2 * a), 0.0f), downRing (static_cast<std::size_t> (2 * a), 0.0f),
              upDelay (static_cast<std::size_t> (a), 0.0f), downDelay (static_cast<std::size_t> (a + 1), 0.0f)
        {
        }

        // Drops the oldest value from the front and appends x, a full rotation costing O(2a) per
        // sample.
        static void push (std::vector<float>& ring, float x)
        {
            std::rotate (ring.begin(), ring.begin() + 1, ring.end());
            ring.back() = x;
        }

        double fir (const std::vector<float>& ring) const
        {
            // Newest first: element k of the newest-first view is ring[2a - 1 - k].
            double sum = 0.0;
            const auto n = ring.size();

            // Tap k and tap 2a - 1 - k share c[k], so each pair is summed in double before one
            // multiply.
            for (std::size_t k = 0; k < static_cast<std::size_t> (a); ++k)
                sum += (static_cast<double> (ring[n - 1 - k]) + static_cast<double> (ring[k])) * static_cast<double> (c[k]);

            return sum;
        }

        void up (const float* in, float* out, int n)
        {
            for (int i = 0; i < n; ++i)
            {
                push (upRing, in[i]);
                // Even outputs are the filtered branch doubled; odd outputs are the input delayed
                // through upDelay.
                out[2 * i] = static_cast<float> (fir (upRing)) * 2.0f;
                upDelay[upDelayPos] = in[i];
                // Writing one slot and reading the next returns the input from a - 1 calls back.
                // With a = 4, the value written at step 0 comes out at step 3; zeros come out
                // until the ring fills.
                upDelayPos = (upDelayPos + 1) % upDelay.size();
                out[2 * i + 1] = upDelay[upDelayPos];
            }
        }

        void down (const float* in, float* out, int n)
        {
            for (int i = 0; i < n; ++i)
            {
                // Even inputs go through the FIR. Odd inputs go through downDelay, whose a + 1
                // slots delay them by a samples, and are then halved.
                push (downRing, in[2 * i]);
                const auto sum = static_cast<float> (fir (downRing));
                downDelay[downDelayPos] = in[2 * i + 1];
                downDelayPos = (downDelayPos + 1) % downDelay.size();
                out[i] = downDelay[downDelayPos] * 0.5f + sum;
            }
        }
    };

    struct Oversampler
    {
        std::vector<Stage> stages;
        // Extra delay at the top rate, copied from the design; at 0 the pad loop in down() does
        // nothing.
        int pad = 0;
        DelayRing padDelay;
        // Level j holds 16 << j samples, so a call takes at most 16 host samples and at most three
        // stages fit.
        std::array<std::vector<float>, 4> levels;

        explicit Oversampler (const HalfBandOversampler& designed) : pad (designed.padSamples)
        {
            for (const auto& s : designed.stages)
                stages.emplace_back (s);

            padDelay.prepare (pad + 12);

            for (std::size_t j = 0; j < levels.size(); ++j)
                levels[j].assign (static_cast<std::size_t> (16 << j), 0.0f);
        }

        float* up (const float* in, int n)
        {
            for (int i = 0; i < n; ++i)
                levels[0][static_cast<std::size_t> (i)] = in[i];

            // Stage i reads level i and writes level i + 1, doubling the count: it takes n << i
            // inputs.
            for (std::size_t i = 0; i < stages.size(); ++i)
                stages[i].up (levels[i].data(), levels[i + 1].data(), n << i);

            return levels[stages.size()].data();
        }

        void down (float* out, int n)
        {
            auto* top = levels[stages.size()].data();

            // The pad delay runs in place over the whole top-rate block before any stage brings it
            // down.
            for (int i = 0; pad > 0 && i < (n << stages.size()); ++i)
            {
                padDelay.write (top[i]);
                top[i] = padDelay.read (pad);
            }

            // Stages run in reverse, top rate first, each halving the count into the level below.
            for (auto i = stages.size(); i-- > 0;)
                stages[i].down (levels[i + 1].data(), levels[i].data(), n << i);

            for (int i = 0; i < n; ++i)
                out[i] = levels[0][static_cast<std::size_t> (i)];
        }
    };

    struct Channel
    {
        explicit Channel (const ColorEQEngine& prepared, int index)
            : os (prepared.oversamplers[static_cast<std::size_t> (index)]),
              dcCoefficient (prepared.channels[static_cast<std::size_t> (index)].dcCoefficient)
        {
            // Both rings are sized from the engine's latency, so the delayed reads in piece() fit.
            dry.prepare (prepared.latencySamples + 12);
            wet.prepare (prepared.latencySamples + 12);
        }

        Oversampler os;
        std::array<SvfState, 5> svf {};
        shaper_oracle::Channel shaper;
        // DC blocker state: the last input and the last output.
        float dcCoefficient, dcIn = 0.0f, dcOut = 0.0f;
        DelayRing dry, wet;
    };

    /** Runs an engine's control work with the chain above. Prepare the engine
        first; the chain then starts from silence, as the engine does after a reset. */
    struct Chain
    {
        // Each Channel copies the engine's designed oversampler and DC coefficient at
        // construction, so the engine must be prepared first. The engine is held by reference and
        // must outlive the chain.
        explicit Chain (ColorEQEngine& preparedEngine)
            : engine (preparedEngine), channels { Channel (preparedEngine, 0), Channel (preparedEngine, 1) }
        {
        }

        void process (float* left, float* right, int numSamples)
        {
            // A piece never crosses a control-period boundary: n is the smaller of what remains of
            // the block and of the period.
            for (int position = 0; position < numSamples;)
            {
                // A new period starts, so control values are recomputed and the counter reset
                // before any of its samples.
                if (engine.controlSamplesLeft == 0)
                {
                    engine.updateControl();
                    engine.controlSamplesLeft = ColorEQEngine::controlPeriod;
                }

                const auto n = std::min (numSamples - position, static_cast<int> (engine.controlSamplesLeft));
                // offset places this piece within its period, so ramps resume where the last block
                // stopped.
                const auto offset = ColorEQEngine::controlPeriod - engine.controlSamplesLeft;
                auto fade = engine.modeFade;
                piece (channels[0], left + position, n, offset, fade);
                // Both channels start from the same fade position and advance by the same n *
                // factor steps. The right channel's end value, stored back, therefore equals the
                // left's.
                fade = engine.modeFade;
                piece (channels[1], right + position, n, offset, fade);
                engine.modeFade = fade;
                engine.controlSamplesLeft -= n;
                position += n;
            }
        }

        static float lerp (float a, float b, float p) { return a + (b - a) * p; }

        void piece (Channel& ch, float* samples, int n, int offset, float& fade)
        {
            const auto& e = engine;
            const int factor = e.oversamplingFactor;
            auto* up = ch.os.up (samples, n);

            for (int i = 0; i < n * factor; ++i)
            {
                // This is the ramp position at the oversampled rate, reaching 1 on a period's last
                // sample. With factor 2 and offset 0, i = 0 gives 1/32.
                const auto p = static_cast<float> (offset * factor + i + 1) / static_cast<float> (16 * factor);
                auto y = up[i];

                for (int s = 0; s < 5; ++s)
                {
                    const auto& c = e.coefficients[s];
                    const auto& prev = e.previousCoefficients[s];
                    // Unchanged sections use current coefficients and the engine's precomputed
                    // gains. Other sections interpolate g, k and the mixes, then recompute a1 = 1
                    // / (g(g + k) + 1), a2 = a1 g and a3 = a1 g^2 on each sample.
                    const bool still = e.sectionUnchanged[static_cast<std::size_t> (s)];
                    const auto g = still ? c.g : lerp (prev.g, c.g, p);
                    const auto k = still ? c.k : lerp (prev.k, c.k, p);
                    const auto a1 = still ? e.sectionGains[static_cast<std::size_t> (s)].a1 : 1.0f / ((g + k) * g + 1.0f);
                    const auto a2 = still ? e.sectionGains[static_cast<std::size_t> (s)].a2 : a1 * g;
                    const auto a3 = still ? e.sectionGains[static_cast<std::size_t> (s)].a3 : g * g * a1;
                    const auto m0 = still ? c.m0 : lerp (prev.m0, c.m0, p);
                    const auto m1 = still ? c.m1 : lerp (prev.m1, c.m1, p);
                    const auto m2 = still ? c.m2 : lerp (prev.m2, c.m2, p);

                    auto& st = ch.svf[static_cast<std::size_t> (s)];
                    // This is a trapezoidal state-variable step: band-pass and low-pass come from
                    // the two states, which update as 2 * output - state. The output mixes input,
                    // band-pass and low-pass by m0, m1 and m2, and feeds the next of five sections
                    // in series.
                    const auto u = y - st.s2;
                    const auto bp = a1 * st.s1 + a2 * u;
                    const auto lp = st.s2 + a2 * st.s1 + a3 * u;
                    st.s1 = 2.0f * bp - st.s1;
                    st.s2 = 2.0f * lp - st.s2;
                    y = m0 * y + m1 * bp + m2 * lp;
                }

                const auto g = lerp (e.driveGainStart, e.driveGainEnd, p);
                const std::array<double, 3> makeup { lerp (e.makeupStart[0], e.makeupEnd[0], p),
                                                     lerp (e.makeupStart[1], e.makeupEnd[1], p),
                                                     lerp (e.makeupStart[2], e.makeupEnd[2], p) };
                const auto w = smoothstep (fade);
                up[i] = static_cast<float> (ch.shaper.step (y, g, e.targetMode, e.sourceMode, e.modeWeights, w, makeup));

                // The fade advances once per oversampled sample and stops at 1.
                if (fade < 1.0f)
                    fade = std::min (fade + e.modeFadeStep, 1.0f);
            }

            // Holds up to 16 host samples, the most levels[0] takes.
            float wet[16];
            ch.os.down (wet, n);

            for (int k = 0; k < n; ++k)
            {
                // Mix and output gain ramp at the host rate, reaching their end values at the same
                // point as p.
                const auto q = static_cast<float> (offset + k + 1) / 16.0f;
                const auto mix = lerp (e.mixStart, e.mixEnd, q);
                const auto gain = lerp (e.outputGainStart, e.outputGainEnd, q);
                // DC blocker: y = x - previous x + R * previous y, with R the channel's
                // dcCoefficient.
                const auto y = (wet[k] - ch.dcIn) + ch.dcCoefficient * ch.dcOut;
                ch.dcIn = wet[k];
                ch.dcOut = y;
                ch.wet.write (y);
                ch.dry.write (samples[k]);
                // Dry is delayed by the engine's full latency and wet by wetDelaySamples, so the
                // two line up before the mix and output gain.
                samples[k] = ((1.0f - mix) * ch.dry.read (e.latencySamples) + mix * ch.wet.read (e.wetDelaySamples)) * gain;
            }
        }

        ColorEQEngine& engine;
        std::array<Channel, 2> channels;
    };
}
