/*
 * Renders audio through the configured effect to a WAV file. Input comes from a file when one is
 * given, otherwise from a named generated signal. A file's sample rate replaces the requested one
 * before the effect is loaded, so the effect runs at the material's rate. The input is processed
 * block by block into a longer buffer that can also hold room for latency and tail. The leading
 * latency samples are dropped before writing.
 */
#include "Commands.h"
#include "Signals.h"

#include <juce_audio_formats/juce_audio_formats.h>

bool saveStateIfAsked (juce::AudioPluginInstance& instance, const juce::File& file);

namespace
{
    bool readInput (const HostOptions& options, juce::AudioBuffer<float>& input, double& sampleRate)
    {
        juce::String error;

        // An input file takes precedence. Without one, a signal name is required, and the
        // generated signal keeps the requested sample rate.
        if (options.inputFile == juce::File())
        {
            if (options.signal.isEmpty())
            {
                std::cerr << "tamberlin-host: render needs --in or --signal\n";
                return false;
            }

            if (! generateSignal (options.signal, sampleRate, options.seconds, options.signalGainDb, input, error))
            {
                std::cerr << "tamberlin-host: " << error << "\n";
                return false;
            }

            return true;
        }

        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (options.inputFile));

        if (reader == nullptr)
        {
            std::cerr << "tamberlin-host: cannot read " << options.inputFile.getFullPathName() << "\n";
            return false;
        }

        const auto length = static_cast<int> (reader->lengthInSamples);
        input.setSize (2, length);
        reader->read (&input, 0, length, 0, true, true);

        // A mono file is duplicated into the right channel, so the later steps can always read two
        // channels.
        if (reader->numChannels == 1)
            input.copyFrom (1, 0, input, 0, 0, length);

        sampleRate = reader->sampleRate;
        return true;
    }
}

int runRender (const HostOptions& options)
{
    if (options.outputFile == juce::File())
    {
        std::cerr << "tamberlin-host: render needs --out\n";
        // Exit code 2 marks a usage error, as distinct from 1 for failures during the render.
        return 2;
    }

    auto sampleRate = options.sampleRate;
    juce::AudioBuffer<float> input;

    if (! readInput (options, input, sampleRate))
        return 1;

    // This copy carries the input's rate, so the effect is loaded at that rate instead of the one
    // requested.
    auto effectiveOptions = options;
    effectiveOptions.sampleRate = sampleRate;

    auto plugin = loadConfigured (effectiveOptions);
    if (plugin == nullptr)
        return 1;

    auto& instance = plugin->instance();

    const auto latency = options.compensateLatency ? instance.getLatencySamples() : 0;
    const auto tail = options.appendTail ? static_cast<int> (std::ceil (instance.getTailLengthSeconds() * sampleRate)) : 0;
    const auto inputLength = input.getNumSamples();
    // Example: 44100 input samples, 64 samples of latency and a 0.5 s tail at 44100 Hz give 44100
    // + 64 + 22050 = 66214 samples processed. Of those, 66150 are written.
    const auto totalLength = inputLength + latency + tail;

    juce::AudioBuffer<float> rendered (2, totalLength);
    juce::AudioBuffer<float> block (2, options.blockSize);
    juce::MidiBuffer midi;

    for (int start = 0; start < totalLength; start += options.blockSize)
    {
        const auto count = juce::jmin (options.blockSize, totalLength - start);
        block.setSize (2, count, false, false, true);
        block.clear();

        // Past the end of the input this clamps to zero, so the blocks that cover latency and tail
        // feed silence. With 512-sample blocks, the last block in the example above is 166 samples
        // long.
        const auto available = juce::jmax (0, juce::jmin (count, inputLength - start));
        for (int channel = 0; channel < 2 && available > 0; ++channel)
            block.copyFrom (channel, 0, input, options.monoInput ? 0 : channel, start, available);

        // With mono input, the left input channel feeds channel 0 only and channel 1 is silenced,
        // matching a mono main input bus.
        if (options.monoInput)
            block.clear (1, 0, count);

        instance.processBlock (block, midi);

        for (int channel = 0; channel < 2; ++channel)
            rendered.copyFrom (channel, start, block, channel, 0, count);
    }

    instance.releaseResources();

    juce::AudioBuffer<float> output (2, totalLength - latency);
    for (int channel = 0; channel < 2; ++channel)
        output.copyFrom (channel, 0, rendered, channel, latency, totalLength - latency);

    juce::String error;

    if (! writeWav (options.outputFile, output, sampleRate, options.outputFormat, error))
    {
        std::cerr << "tamberlin-host: " << error << "\n";
        return 1;
    }

    if (! options.json)
        std::cout << "Rendered " << output.getNumSamples() << " samples at " << sampleRate << " Hz to "
                  << options.outputFile.getFullPathName() << "\n";

    return saveStateIfAsked (instance, options.saveStateFile) ? 0 : 1;
}
