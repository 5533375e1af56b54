#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/** The sample formats a render can be written in. */
enum class WavSampleFormat
{
    pcm16,
    pcm24,
    float32
};

/** The format for a --bits value (16, 24 or 32); false for any other. */
bool wavSampleFormatForBits (int bits, WavSampleFormat& format);

/** Writes the buffer as a WAV file in the header layout that audio tools read without a
    warning: integer samples under a plain PCM format chunk; float samples under a format
    chunk that carries its (empty) extension, followed by the fact chunk that non-PCM data
    needs. Integer samples are rounded and clipped to full scale; non-finite ones become 0. */
bool writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate,
               WavSampleFormat format, juce::String& error);
