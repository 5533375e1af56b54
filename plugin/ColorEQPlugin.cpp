/*
 * Builds the plug-in's processor: every entry of ColorEQParameter::table becomes a host parameter,
 * the factory presets come from embedded binary data, and audio goes through an EngineCrossfader.
 * On the first chunk of each block the processor reads all parameters into a ColorEQParams
 * snapshot and hands it to the engines. A failed preparation leaves the engines unused and the
 * audio as it came in, with zero latency reported, until a later preparation succeeds. The editor
 * is a WebEditor, and a BrowserWarmUp hears each preparation.
 */
#include "processor/FxProcessor.h"
#include "processor/Parameters.h"
#include "editor/BrowserWarmUp.h"
#include "editor/WebEditor.h"

#include "ColorEQParameterTable.h"
#include "ColorEQParams.h"
#include "EngineCrossfader.h"

#include <BinaryData.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <exception>

namespace
{

juce::String readFactoryPresetDocument()
{
    int size = 0;
    // An absent or empty resource gives an empty string, which the constructor passes on as the
    // preset document.
    if (auto* data = BinaryData::getNamedResource ("presets_json", size); data != nullptr && size > 0)
        return juce::String::fromUTF8 (data, size);

    return {};
}

std::unique_ptr<juce::RangedAudioParameter> createParameter (const ColorEQParameterSpec& spec)
{
    using Kind = ColorEQParameterSpec::Kind;

    // Each kind maps to one parameter helper; a kind the switch does not name falls through to the
    // null pointer returned at the end.
    switch (spec.kind)
    {
        case Kind::percent:     return quill::param::pct (spec.id, spec.name, spec.defaultValue);
        case Kind::linear:      return quill::param::lin (spec.id, spec.name, spec.minimum, spec.maximum, spec.defaultValue, spec.unit, spec.decimals);
        case Kind::logarithmic: return quill::param::log (spec.id, spec.name, spec.minimum, spec.maximum, spec.defaultValue, spec.unit, spec.decimals);
        case Kind::toggle:      return quill::param::toggle (spec.id, spec.name);
        case Kind::choice:
        {
            juce::StringArray names;
            // Null entries in spec.choices are skipped, so only real names reach the choice list.
            for (const auto* choice : spec.choices)
                if (choice != nullptr)
                    names.add (choice);

            return quill::param::choice (spec.id, spec.name, names);
        }
    }

    return {};
}

class ColorEQPlugin final : public quill::FxProcessor
{
public:
    ColorEQPlugin()
        : quill::FxProcessor (createParameterLayout(), "Tamberlin", 1.0, readFactoryPresetDocument())
    {
        // Looked up once here, so a block reads plain atomics.
        for (std::size_t i = 0; i < ColorEQParameter::count; ++i)
            rawValues[i] = getValueTreeState().getRawParameterValue (ColorEQParameter::table[i].id);

        // The latency is the same at every rate: reported now, so that preparing
        // changes nothing and the host's wrapper has no change to call back about.
        setLatencySamples (ColorEQEngine::totalLatency);
    }

    ~ColorEQPlugin() override = default;

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
    {
        juce::AudioProcessorValueTreeState::ParameterLayout layout;

        // Parameters are added in table order. The constructor fills rawValues by table position
        // and readParameters indexes it by ColorEQParameter::Index, so each Index value must equal
        // its entry's position in the table.
        for (const auto& spec : ColorEQParameter::table)
            layout.add (createParameter (spec));

        return layout;
    }

    bool hasEditor() const override { return true; }
    juce::AudioProcessorEditor* createEditor() override { return new quill::WebEditor (*this); }

    void prepareEffect (double sampleRate, int maximumBlockSize) override
    {
        // The warm-up hears of the preparation first, whether or not the engines then prepare.
        browserWarmUp.effectPrepared();
        // Cleared before trying, so an exception leaves it false and processEffect returns before
        // touching the engines.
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

        // After a success the latency is engine 0's; the constructor had already reported
        // ColorEQEngine::totalLatency.
        setLatencySamples (enginesReady ? engines.engine[0].latencySamples : 0);
    }

    void processEffect (juce::AudioBuffer<float>& chunk) override
    {
        // The snapshot is taken before the readiness check, so parameterSnapshot keeps following
        // the host even while the engines are unprepared.
        if (isFirstChunk())
            takeSnapshot();

        if (! enginesReady)
            return;

        // beginBlock runs only on a block's first chunk, so every chunk of one block uses the same
        // parameter set.
        if (isFirstChunk())
            engines.beginBlock (parameterSnapshot);

        // Channels 0 and 1 are processed in place, so the buffer must have at least two channels.
        engines.process (chunk.getWritePointer (0), chunk.getWritePointer (1), chunk.getNumSamples());
    }

    void resetEffect() override
    {
        engines.reset();
    }

    void readParameters (ColorEQParams& out) const
    {
        using namespace ColorEQParameter;
        // Plain atomic loads. Toggles count as on above 0.5, and choice values are truncated to an
        // integer index, so a stored 2.0 gives 2.
        const auto value = [this] (Index id) { return rawValues[id]->load(); };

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
    // A torn read (a bulk update ran meanwhile) keeps the previous snapshot.
    void takeSnapshot() noexcept
    {
        // The copy starts from the last good snapshot, so if readBlockSnapshot reports failure
        // nothing changes and the engines keep the previous values.
        auto fresh = parameterSnapshot;

        if (readBlockSnapshot ([&] (int32_t version) { fresh.version = version; readParameters (fresh); }))
            parameterSnapshot = fresh;
    }

    ColorEQParams parameterSnapshot;
    EngineCrossfader engines;

    std::array<std::atomic<float>*, ColorEQParameter::count> rawValues {};
    bool enginesReady = false;
    quill::BrowserWarmUp browserWarmUp;
};

} // namespace

// The host's entry point; each call returns a new processor, which the caller owns.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new ColorEQPlugin();
}
