#include "processor/FxProcessor.h"
#include "processor/Parameters.h"

namespace
{

constexpr int effectLatencySamples = 112;

class ColorEQPlugin final : public quill::FxProcessor
{
public:
    ColorEQPlugin()
        : quill::FxProcessor (createParameterLayout(), "Tamberlin", 1.0)
    {
    }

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

    void prepareEffect (double, int) override
    {
        for (auto& line : delayLines)
            std::fill (line.begin(), line.end(), 0.0f);

        writeIndex = 0;
        setLatencySamples (effectLatencySamples);
    }

    void processEffect (juce::AudioBuffer<float>& chunk) override
    {
        // Stands in for the engine: a plain delay of the latency it will have.
        const auto numSamples = chunk.getNumSamples();

        for (int channel = 0; channel < 2; ++channel)
        {
            auto* samples = chunk.getWritePointer (channel);
            auto& line = delayLines[static_cast<size_t> (channel)];
            auto index = writeIndex;

            for (int i = 0; i < numSamples; ++i)
            {
                const auto delayed = line[static_cast<size_t> (index)];
                line[static_cast<size_t> (index)] = samples[i];
                samples[i] = delayed;
                index = (index + 1) % effectLatencySamples;
            }
        }

        writeIndex = (writeIndex + numSamples) % effectLatencySamples;
    }

    void resetEffect() override
    {
        for (auto& line : delayLines)
            std::fill (line.begin(), line.end(), 0.0f);
    }

private:
    std::array<std::array<float, effectLatencySamples>, 2> delayLines {};
    int writeIndex = 0;
};

} // namespace

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new ColorEQPlugin();
}
