#include "processor/FxProcessor.h"
#include "processor/Parameters.h"

#include "ColorEQParams.h"
#include "EngineCrossfader.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <exception>

namespace
{

class ColorEQPlugin final : public quill::FxProcessor
{
public:
    ColorEQPlugin()
        : quill::FxProcessor (createParameterLayout(), "Tamberlin", 1.0)
    {
        // Looked up once here, so a block reads plain atomics.
        for (std::size_t i = 0; i < parameterIds.size(); ++i)
            rawValues[i] = apvts.getRawParameterValue (parameterIds[i]);

        bypassValue = apvts.getRawParameterValue ("bypass");

        // The latency is the same at every rate: reported now, so that preparing
        // changes nothing and the host's wrapper has no change to call back about.
        setLatencySamples (ColorEQEngine::totalLatency);
    }

    ~ColorEQPlugin() override = default;

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
    {
        using namespace quill::param;

        juce::AudioProcessorValueTreeState::ParameterLayout layout;
        layout.add (lin ("low", "Low Gain", -18.0f, 18.0f, 0.0f, "dB", 1));
        layout.add (lin ("mid", "Mid Gain", -18.0f, 18.0f, 0.0f, "dB", 1));
        layout.add (log ("midfreq", "Mid Frequency", 100.0f, 10000.0f, 1000.0f, "Hz", 0));
        layout.add (lin ("high", "High Gain", -18.0f, 18.0f, 0.0f, "dB", 1));
        layout.add (pct ("drive", "Drive", 0.25f));
        layout.add (pct ("mix", "Mix", 1.0f));
        layout.add (toggle ("hpf", "High-Pass"));
        layout.add (log ("hpffreq", "High-Pass Frequency", 20.0f, 500.0f, 80.0f, "Hz", 0));
        layout.add (toggle ("lpf", "Low-Pass"));
        layout.add (log ("lpffreq", "Low-Pass Frequency", 2000.0f, 20000.0f, 12000.0f, "Hz", 0));
        layout.add (choice ("curve", "Curve", { "Gentle", "Bold" }));
        layout.add (choice ("mode", "Drive Mode", { "Tape", "Tube", "Sat" }));
        layout.add (lin ("output", "Output", -12.0f, 12.0f, 0.0f, "dB", 1));
        return layout;
    }

    void prepareEffect (double sampleRate, int maximumBlockSize) override
    {
        enginesReady = false;

        try
        {
            engines.prepare (sampleRate, maximumBlockSize);
            enginesReady = true;
        }
        catch (const std::exception&)
        {
            // Out of memory while sizing the engines or building the shared
            // tables: stay unprepared and pass audio through, with no latency,
            // until a later preparation succeeds.
        }

        setLatencySamples (enginesReady ? engines.engine[0].latencySamples : 0);
    }

    void processEffect (juce::AudioBuffer<float>& chunk) override
    {
        if (firstChunk)
            takeSnapshot();

        if (! enginesReady)
            return;

        if (firstChunk)
            engines.beginBlock (parameterSnapshot);

        engines.process (chunk.getWritePointer (0), chunk.getWritePointer (1), chunk.getNumSamples());
    }

    void resetEffect() override
    {
        engines.reset();
    }

    void readParameters (ColorEQParams& out) const
    {
        const auto value = [this] (Id id) { return rawValues[static_cast<std::size_t> (id)]->load(); };

        out.lowGain = value (low);
        out.midGain = value (mid);
        out.midFreq = value (midFreq);
        out.highGain = value (high);
        out.drive = value (drive);
        out.mix = value (mix);
        out.hpfOn = value (hpf) > 0.5f;
        out.hpfFreq = value (hpfFreq);
        out.lpfOn = value (lpf) > 0.5f;
        out.lpfFreq = value (lpfFreq);
        out.curve = static_cast<int32_t> (value (curve));
        out.mode = static_cast<int32_t> (value (mode));
        out.outputGain = value (output);
    }

private:
    enum Id { low, mid, midFreq, high, drive, mix, hpf, hpfFreq, lpf, lpfFreq, curve, mode, output, numIds };

    static constexpr std::array<const char*, numIds> parameterIds {
        "low", "mid", "midfreq", "high", "drive", "mix", "hpf", "hpffreq", "lpf", "lpffreq", "curve", "mode", "output"
    };

    // One consistent read per block: the values, their version and bypass are
    // taken only when no bulk update ran during the read.
    void takeSnapshot() noexcept
    {
        bypassReadThisBlock = true;

        const auto sequence = bulkUpdateSequence.load();

        if ((sequence & 1) != 0)
            return;

        auto fresh = parameterSnapshot;
        const auto applied = static_cast<uint32_t> (appliedValuesSerial.load());
        const auto preset = static_cast<uint32_t> (presetSerial.load());
        fresh.version = static_cast<int32_t> (applied + preset);   // unsigned, so the sum wraps instead of overflowing
        const auto bypass = bypassValue->load();
        readParameters (fresh);

        if (bulkUpdateSequence.load() != sequence)
            return;

        parameterSnapshot = fresh;
        bypassed = bypass > 0.5f;
    }

    ColorEQParams parameterSnapshot;
    EngineCrossfader engines;

    std::array<std::atomic<float>*, numIds> rawValues {};
    std::atomic<float>* bypassValue = nullptr;
    bool enginesReady = false;
};

} // namespace

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new ColorEQPlugin();
}
