#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/** Test and demo signals, so a render needs no input file. Names:
    "sine:<Hz>", "sweep" (20 Hz to 20 kHz, logarithmic), "impulse", "noise", "silence", "demo". */
bool generateSignal (const juce::String& name, double sampleRate, double seconds, float gainDb,
                     juce::AudioBuffer<float>& out, juce::String& error);
