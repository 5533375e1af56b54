/*
 * Writes an audio buffer as a little-endian RIFF WAVE file in one pass. The size of every chunk is
 * computed up front from the frame count and format, then the headers are written, then the
 * samples interleaved frame by frame. Integer formats scale each sample to fullScale and clamp it;
 * float32 writes samples as they are. Any failure returns false with a message in error.
 */
#include "WavWriter.h"

#include <cmath>
#include <limits>

namespace
{
    constexpr int pcmFormatTag = 1;
    constexpr int floatFormatTag = 3;
    constexpr int pcmFormatChunkBytes = 16;
    // Two bytes more than the PCM format chunk, for the extension-size field, which is written as
    // 0.
    constexpr int floatFormatChunkBytes = 18;    // the format fields and an empty extension
    constexpr int factChunkBytes = 4;

    int bytesPerSample (WavSampleFormat format)
    {
        switch (format)
        {
            case WavSampleFormat::pcm16:   return 2;
            case WavSampleFormat::pcm24:   return 3;
            case WavSampleFormat::float32: return 4;
        }

        // Not reached for the three listed formats.
        return 4;
    }

    int fullScale (WavSampleFormat format)
    {
        // 2^15 − 1 for pcm16 or 2^23 − 1 for pcm24. The clamp allows one step further on the
        // negative side, so −32768 for pcm16.
        return format == WavSampleFormat::pcm16 ? 32767 : 8388607;
    }

    void writeChunkHeader (juce::OutputStream& out, const char* name, juce::uint32 size)
    {
        out.write (name, 4);
        out.writeInt ((int) size);
    }

    void writeSample (juce::OutputStream& out, float sample, WavSampleFormat format)
    {
        if (format == WavSampleFormat::float32)
        {
            out.writeFloat (sample);
            return;
        }

        const auto scale = fullScale (format);
        // For example, 0.5 in pcm16 gives lround (16383.5) = 16384, written as the bytes 0x00,
        // 0x40. NaN or infinity writes 0.
        const auto value = std::isfinite (sample)
                         ? juce::jlimit (-scale - 1, scale, (int) std::lround ((double) sample * scale))
                         : 0;

        out.writeByte ((char) (value & 0xff));
        out.writeByte ((char) ((value >> 8) & 0xff));

        if (format == WavSampleFormat::pcm24)
            out.writeByte ((char) ((value >> 16) & 0xff));
    }
}

bool wavSampleFormatForBits (int bits, WavSampleFormat& format)
{
    switch (bits)
    {
        case 16: format = WavSampleFormat::pcm16;   return true;
        case 24: format = WavSampleFormat::pcm24;   return true;
        case 32: format = WavSampleFormat::float32; return true;
        default: return false;
    }
}

bool writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate,
               WavSampleFormat format, juce::String& error)
{
    const auto isFloat = format == WavSampleFormat::float32;
    const auto channels = audio.getNumChannels();
    const auto frames = audio.getNumSamples();
    const auto blockAlign = channels * bytesPerSample (format);
    const auto dataBytes = (juce::uint64) frames * (juce::uint64) blockAlign;
    const auto formatChunkBytes = isFloat ? floatFormatChunkBytes : pcmFormatChunkBytes;
    // The WAVE tag, the fmt chunk, the fact chunk for float, and the data header: 4 + 26 + 12 + 8
    // = 50 for float32, and 4 + 24 + 8 = 36 for PCM.
    const auto headerBytes = 4 + (8 + formatChunkBytes) + (isFloat ? 8 + factChunkBytes : 0) + 8;
    // A pad byte follows odd-sized data. Mono pcm24 with 3 frames has 9 data bytes, so its RIFF
    // size is 36 + 9 + 1 = 46.
    const auto riffBytes = (juce::uint64) headerBytes + dataBytes + (dataBytes & 1);

    if (channels < 1 || riffBytes > std::numeric_limits<juce::uint32>::max())
    {
        error = "cannot write " + juce::String (frames) + " frames of " + juce::String (channels)
              + " channels in one WAV file";
        return false;
    }

    // Deleted first, because a FileOutputStream on an existing file appends to it.
    file.deleteFile();
    juce::FileOutputStream out (file);

    if (out.failedToOpen())
    {
        error = "cannot write " + file.getFullPathName();
        return false;
    }

    writeChunkHeader (out, "RIFF", (juce::uint32) riffBytes);
    out.write ("WAVE", 4);

    writeChunkHeader (out, "fmt ", (juce::uint32) formatChunkBytes);
    out.writeShort ((short) (isFloat ? floatFormatTag : pcmFormatTag));
    out.writeShort ((short) channels);
    out.writeInt ((int) std::lround (sampleRate));
    // The byte rate is rate × blockAlign, for example 48000 × 8 = 384000 for float stereo.
    out.writeInt ((int) std::lround (sampleRate) * blockAlign);
    out.writeShort ((short) blockAlign);
    out.writeShort ((short) (8 * bytesPerSample (format)));

    if (isFloat)
    {
        out.writeShort (0);    // the extension's size: none
        writeChunkHeader (out, "fact", factChunkBytes);
        out.writeInt (frames);
    }

    writeChunkHeader (out, "data", (juce::uint32) dataBytes);

    for (int frame = 0; frame < frames; ++frame)
        for (int channel = 0; channel < channels; ++channel)
            writeSample (out, audio.getSample (channel, frame), format);

    if ((dataBytes & 1) != 0)
        out.writeByte (0);

    out.flush();

    if (out.getStatus().failed())
    {
        error = "cannot write " + file.getFullPathName() + ": " + out.getStatus().getErrorMessage();
        return false;
    }

    return true;
}
