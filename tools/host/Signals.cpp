/*
 * Synthesises the named test signals one sample at a time, applying a decibel gain and writing the
 * same value to both channels. The demo signal adds a pitch-gliding kick on every half-second beat
 * to harmonic chords. The chord root changes every two-second bar, and the chord's level decays
 * after retriggering every quarter second.
 */
#include "Signals.h"

namespace
{
    constexpr double twoPi = juce::MathConstants<double>::twoPi;

    void writeBoth (juce::AudioBuffer<float>& out, int i, double value)
    {
        out.setSample (0, i, static_cast<float> (value));
        out.setSample (1, i, static_cast<float> (value));
    }

    // A few bars of plucked chords over a kick: enough to hear the EQ and the drive.
    double demoSample (int i, double sampleRate)
    {
        const double t = i / sampleRate;
        const double beat = 0.5;
        const double inBeat = std::fmod (t, beat);
        const int bar = static_cast<int> (t / (4 * beat));

        // The instantaneous frequency is 45 + 40·exp(-30·inBeat) Hz, gliding from 85 Hz down to 45
        // Hz while the level decays.
        const double kick = std::sin (twoPi * (45.0 * inBeat + 40.0 * (1.0 - std::exp (-inBeat * 30.0)) / 30.0))
                          * std::exp (-inBeat * 9.0);

        static const double roots[] = { 110.0, 87.31, 130.81, 98.0 };
        const double root = roots[bar % 4];
        const double chord[] = { 1.0, 1.2599, 1.4983, 2.0 };
        const double pluckTime = std::fmod (t, beat / 2.0);
        double tone = 0.0;

        for (auto ratio : chord)
            for (int harmonic = 1; harmonic <= 6; ++harmonic)
                tone += std::sin (twoPi * root * ratio * harmonic * t) / (harmonic * harmonic);

        return 0.5 * kick + 0.12 * tone * std::exp (-pluckTime * 6.0);
    }
}

bool generateSignal (const juce::String& name, double sampleRate, double seconds, float gainDb,
                     juce::AudioBuffer<float>& out, juce::String& error)
{
    // There is always at least one sample, so 0 seconds still yields one. The loop therefore
    // always runs, and that is where an unknown name is caught.
    const auto numSamples = juce::jmax (1, static_cast<int> (std::round (seconds * sampleRate)));
    const auto gain = juce::Decibels::decibelsToGain (static_cast<double> (gainDb));
    out.setSize (2, numSamples);
    out.clear();

    // The fixed seed makes the noise signal identical on every run.
    juce::Random random (1);

    for (int i = 0; i < numSamples; ++i)
    {
        double value = 0.0;

        if (name.startsWith ("sine:"))
            value = std::sin (twoPi * name.fromFirstOccurrenceOf (":", false, false).getDoubleValue() * i / sampleRate);
        else if (name == "sweep")
            value = std::sin (twoPi * 20.0 * seconds / std::log (1000.0) * (std::pow (1000.0, i / (double) numSamples) - 1.0));
        else if (name == "impulse")
            value = (i == 0 ? 1.0 : 0.0);
        else if (name == "noise")
            value = random.nextDouble() * 2.0 - 1.0;
        else if (name == "demo")
            value = demoSample (i, sampleRate);
        else if (name != "silence")
        {
            error = "unknown signal \"" + name + "\"";
            return false;
        }

        writeBoth (out, i, value * gain);
    }

    return true;
}
