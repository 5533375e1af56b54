#pragma once

#include "processor/BypassCrossfade.h"
#include "processor/ChangeCounters.h"
#include "processor/HostController.h"
#include "processor/LongBlockCutter.h"
#include "processor/MeterPeaks.h"
#include "processor/PresetStore.h"
#include "processor/SavedProperties.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <vector>

namespace quill
{

/** The processor base of the maker's effects: buses, parameters with undo, the
    latency-aligned bypass crossfade, input guard and chunking, meter peaks, host
    state and programs, and the preset store. A concrete effect supplies its
    parameter layout, its factory presets, the four hooks and its editor. */
class FxProcessor : public juce::AudioProcessor,
                    public juce::VST3ClientExtensions
{
public:
    using Preset = quill::Preset;

    /** Brackets a rewrite of many parameters: the sequence is odd while it runs,
        so the audio thread keeps its previous read. Writers are serialised; the
        audio thread never waits for one. */
    class ScopedBulkUpdate
    {
    public:
        explicit ScopedBulkUpdate (FxProcessor& processor);
        ~ScopedBulkUpdate();

        ScopedBulkUpdate (const ScopedBulkUpdate&) = delete;
        ScopedBulkUpdate& operator= (const ScopedBulkUpdate&) = delete;

    private:
        ChangeCounters& counters;
    };

    /** The layout holds the effect's parameters ("bypass" is added after them); the
        factory presets are read from the document's JSON text. */
    FxProcessor (juce::AudioProcessorValueTreeState::ParameterLayout layout,
                 juce::String name,
                 double tailSeconds,
                 const juce::String& factoryPresetDocument);
    ~FxProcessor() override;

    //==============================================================================
    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    void reset() override;
    juce::AudioProcessorParameter* getBypassParameter() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;
    int32_t queryIAudioProcessor (const Steinberg::TUID iid, void** obj) override;
    void addListener (juce::AudioProcessorListener* listener) override;
    void removeListener (juce::AudioProcessorListener* listener) override;

    //==============================================================================
    virtual void prepareEffect (double sampleRate, int maximumBlockSize) = 0;
    virtual void processEffect (juce::AudioBuffer<float>& chunk) = 0;
    virtual void resetEffect() {}
    virtual void addMeterValues (juce::DynamicObject& levels) { juce::ignoreUnused (levels); }

    //==============================================================================
    // Parameters and their undo history
    juce::AudioProcessorValueTreeState& getValueTreeState() noexcept { return apvts; }
    juce::UndoManager& getUndoManager() noexcept { return undoManager; }
    void undoOrRedo (bool redo);

    /** Writes parameter moves into the state tree now, so that a finished gesture is an
        undo step of its own at once. */
    void commitParameterEdits();

    // What has changed: see ChangeCounters
    int getPresetSerial() const noexcept        { return counters.getPresetSerial(); }
    int getBulkUpdateSequence() const noexcept  { return counters.getBulkUpdateSequence(); }
    int getAppliedValuesSerial() const noexcept { return counters.getAppliedValuesSerial(); }

    // The largest magnitudes since the last take, which resets them
    float takeInputPeak() noexcept  { return peaks.takeInput(); }
    float takeOutputPeak() noexcept { return peaks.takeOutput(); }

    // Factory presets and the current preset
    const std::vector<Preset>& getFactoryPresets() const noexcept { return presets.getFactoryPresets(); }
    const juce::StringArray& getKeepIds() const noexcept { return presets.getKeepIds(); }
    int findFactoryPreset (const juce::String& name) const;
    juce::String getPresetKind() const;
    juce::String getPresetName() const;
    void setPresetInfo (const juce::String& kind, const juce::String& name);

    // Value sets and preset loading
    void applyValues (const juce::NamedValueSet& values, bool resetMissing);
    bool loadPreset (const juce::String& kind, const juce::String& name);
    juce::var currentValues() const;
    juce::var presetValues (const Preset& preset) const;
    juce::var presetToVar (const Preset& preset) const;
    static float normalisedValueFor (juce::RangedAudioParameter& parameter, const juce::var& value);
    static juce::NamedValueSet valuesFromVar (const juce::var& object);

    /** A value set from the page (an A/B switch): one undo step, parameters it does not
        name stay. False, and nothing changes, for anything but an object. */
    bool applyValuesFromPage (const juce::var& values);

    // User presets
    juce::File getUserPresetFolder() const;
    std::vector<Preset> listUserPresets() const;
    juce::String saveUserPreset (const juce::String& name);
    bool deleteUserPreset (const juce::String& name);

    // What the editor keeps with the state: the page's own UI text, the window's width
    juce::String getUiState() const;
    void setUiState (const juce::String& text);
    juce::var getEditorWidth() const;
    void setEditorWidth (int width);

protected:
    /** True while the effect processes the first chunk of a host block. */
    bool isFirstChunk() const noexcept { return firstChunk; }

    /** The effect's one read per block, on its first chunk: `readEffectValues` is called
        with the snapshot's version and reads the effect's parameters, and "bypass" is
        read with them. True when the read is whole (no bulk update ran before or during
        it): only then does the effect keep what it read, and the bypass state is
        taken. The base does not read "bypass" again in that block either way. */
    template <typename Read>
    bool readBlockSnapshot (Read&& readEffectValues) noexcept
    {
        bypassReadThisBlock = true;
        auto bypass = 0.0f;

        const auto whole = counters.readConsistently ([&]
        {
            const auto version = counters.snapshotVersion();
            bypass = bypassValue->load();
            readEffectValues (version);
        });

        if (whole)
            bypassed = bypass > 0.5f;

        return whole;
    }

private:
    void readBypassState();
    void readBypassIfEffectDidNot();
    void guardInput (juce::AudioBuffer<float>& buffer, int numSamples);
    void processChunk (juce::AudioBuffer<float>& buffer, int start, int numSamples);
    void silenceIfNotFinite (juce::AudioBuffer<float>& chunk);
    void announceProgram();

    juce::String pluginName;
    double tailSeconds;

    PresetStore presets;
    ChangeCounters counters;
    juce::UndoManager undoManager;
    juce::AudioProcessorValueTreeState apvts;
    std::atomic<float>* bypassValue = nullptr;
    SavedProperties savedProperties;
    MeterPeaks peaks;

    std::atomic<int> currentProgram { 0 };
    std::atomic<int> announcedProgram { 0 };

    // The audio thread's own: set by preparation and reset, and per block.
    BypassCrossfade crossfade;
    bool firstChunk = true;
    bool bypassed = false;
    bool bypassReadThisBlock = false;

    LongBlockCutter longBlockCutter;
    HostController hostController;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FxProcessor)
};

} // namespace quill
