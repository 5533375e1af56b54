#include "ColorEQEngine.h"

#include <algorithm>

namespace
{
    // One trapezoidal state-variable section on one sample.
    inline float runSection (SvfState& s, float x, float a1, float a2, float a3, float m0, float m1, float m2) noexcept
    {
        const auto u = x - s.s2;
        const auto bp = a1 * s.s1 + a2 * u;
        const auto lp = s.s2 + a2 * s.s1 + a3 * u;
        s.s1 = 2.0f * bp - s.s1;
        s.s2 = 2.0f * lp - s.s2;
        return m0 * x + m1 * bp + m2 * lp;
    }

    inline float lerp (float start, float end, float p) noexcept
    {
        return start + (end - start) * p;
    }
}

void ColorEQEngine::process (float* left, float* right, int numSamples) noexcept
{
    for (int position = 0; position < numSamples;)
    {
        if (controlSamplesLeft == 0)
        {
            updateControl();
            controlSamplesLeft = controlPeriod;
        }

        const auto n = std::min (numSamples - position, static_cast<int> (controlSamplesLeft));
        processSubBlock (left + position, right + position, n, controlPeriod - controlSamplesLeft);
        controlSamplesLeft -= n;
        position += n;
    }
}

void ColorEQEngine::processSubBlock (float* left, float* right, int n, int offset) noexcept
{
    float fade = modeFade;
    processChannel (0, left, n, offset, fade);

    fade = modeFade;
    processChannel (1, right, n, offset, fade);

    // Both channels advanced the fade alike.
    modeFade = fade;
}

void ColorEQEngine::processChannel (int channel, float* samples, int n, int offset, float& fade) noexcept
{
    auto& ch = channels[static_cast<std::size_t> (channel)];
    auto& os = oversamplers[static_cast<std::size_t> (channel)];
    const int factor = oversamplingFactor;
    const auto periodLength = static_cast<float> (controlPeriod * factor);

    auto* up = os.upsample (samples, n);

    for (int i = 0; i < n * factor; ++i)
    {
        const auto p = static_cast<float> (offset * factor + i + 1) / periodLength;
        auto y = up[i];

        for (int section = 0; section < FilterCoefficients::numSections; ++section)
        {
            const auto idx = static_cast<std::size_t> (section);
            const auto& c = coefficients[section];

            if (sectionUnchanged[idx])
            {
                const auto& gains = sectionGains[idx];
                y = runSection (ch.svfState[idx], y, gains.a1, gains.a2, gains.a3, c.m0, c.m1, c.m2);
            }
            else
            {
                const auto& prev = previousCoefficients[section];
                const auto g = lerp (prev.g, c.g, p);
                const auto k = lerp (prev.k, c.k, p);
                const auto a1 = 1.0f / ((g + k) * g + 1.0f);
                y = runSection (ch.svfState[idx], y, a1, a1 * g, g * g * a1,
                                lerp (prev.m0, c.m0, p), lerp (prev.m1, c.m1, p), lerp (prev.m2, c.m2, p));
            }
        }

        const auto driveGain = lerp (driveGainStart, driveGainEnd, p);
        const std::array<double, 3> makeup { lerp (makeupStart[0], makeupEnd[0], p),
                                             lerp (makeupStart[1], makeupEnd[1], p),
                                             lerp (makeupStart[2], makeupEnd[2], p) };
        const auto w = smoothstep (fade);

        const auto shaped = ch.shaper.processSample (y, driveGain, targetMode, sourceMode, modeWeights, w, makeup);
        up[i] = static_cast<float> (AntialiasedShaper::reconstruct (shaped, ch.reconstructionHistory, ch.reconstructionOutput));

        if (fade < 1.0f)
            fade = std::min (fade + modeFadeStep, 1.0f);
    }

    float wet[controlPeriod];
    os.downsample (wet, n);

    for (int k = 0; k < n; ++k)
    {
        const auto q = static_cast<float> (offset + k + 1) / static_cast<float> (controlPeriod);
        const auto mix = lerp (mixStart, mixEnd, q);
        const auto gain = lerp (outputGainStart, outputGainEnd, q);

        const auto y = (wet[k] - ch.dcLastInput) + ch.dcCoefficient * ch.dcLastOutput;
        ch.dcLastInput = wet[k];
        ch.dcLastOutput = y;

        ch.wetDelay.write (y);
        const auto delayedWet = ch.wetDelay.read (wetDelaySamples);
        ch.dryDelay.write (samples[k]);
        const auto delayedDry = ch.dryDelay.read (latencySamples);

        samples[k] = ((1.0f - mix) * delayedDry + mix * delayedWet) * gain;
    }
}
