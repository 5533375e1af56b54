#pragma once

#include "processor/HostController.h"
#include "processor/LongBlockCutter.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <vector>

namespace quill
{

/** The processor base of the maker's effects: buses, parameters with undo, the
    latency-aligned bypass crossfade, input guard and chunking, meter peaks, host
    state and programs, and the preset store. A concrete effect supplies the four
    hooks and its parameter layout. */
class FxProcessor : public juce::AudioProcessor,
                    public juce::VST3ClientExtensions
{
public:
    struct Preset
    {
        juce::String name;
        juce::String category;
        juce::NamedValueSet values;
    };

    /** Brackets a rewrite of many parameters: the sequence is odd while it runs,
        so the audio thread keeps its previous read. Writers are serialised by the
        processor's bulk-update lock; the audio thread never takes it. */
    class ScopedBulkUpdate
    {
    public:
        explicit ScopedBulkUpdate (FxProcessor& processor);
        ~ScopedBulkUpdate();

        ScopedBulkUpdate (const ScopedBulkUpdate&) = delete;
        ScopedBulkUpdate& operator= (const ScopedBulkUpdate&) = delete;

    private:
        FxProcessor& owner;
        std::unique_lock<std::recursive_mutex> writerLock;
    };

    FxProcessor (juce::AudioProcessorValueTreeState::ParameterLayout layout,
                 juce::String name,
                 double tailSeconds);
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
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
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
    // Factory presets and the current preset
    void loadFactoryPresets (const juce::String& json);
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

    // User presets
    juce::File getUserPresetFolder() const;
    std::vector<Preset> listUserPresets() const;
    juce::String saveUserPreset (const juce::String& name);
    bool deleteUserPreset (const juce::String& name);

    // Undo and redo
    void undoOrRedo (bool redo);

    //==============================================================================
    std::vector<Preset> factoryPresets;
    juce::StringArray keepIds { "bypass" };

    std::atomic<int> presetSerial { 0 };
    std::atomic<int> bulkUpdateSequence { 0 };
    std::atomic<int> appliedValuesSerial { 0 };

    juce::UndoManager undoManager;
    juce::AudioProcessorValueTreeState apvts;

    std::atomic<float> inputPeak { 0.0f };
    std::atomic<float> outputPeak { 0.0f };

protected:
    std::atomic<int> currentProgram { 0 };
    juce::String pluginName;
    double tailSeconds;

    bool firstChunk = true;
    juce::AudioBuffer<float> dryBuffer;
    std::vector<std::vector<float>> dryDelay { std::vector<float> (1, 0.0f), std::vector<float> (1, 0.0f) };
    int dryDelayWriteIndex = 0;
    bool bypassed = false;
    bool bypassReadThisBlock = false;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> bypassMix;

private:
    void readBypassFromTree();
    void announceProgram();
    void guardInput (juce::AudioBuffer<float>& buffer, int numSamples);
    void processChunk (juce::AudioBuffer<float>& buffer, int start, int numSamples, int latency, int ringLength);
    void readBypassIfEffectDidNot();
    void silenceIfNotFinite (juce::AudioBuffer<float>& chunk);
    void crossfadeWithDry (juce::AudioBuffer<float>& chunk, int latency, int ringLength);
    static void raisePeak (std::atomic<float>& peak, float magnitude);

    // Bulk updates may come from the message thread and from whatever thread the
    // host restores state or changes programs on: one writer at a time.
    // Recursive, and only the outermost scope moves the sequence, so a nested
    // update on the same thread cannot make it even in the middle of a rewrite.
    std::recursive_mutex bulkUpdateLock;
    int bulkUpdateDepth = 0;
    std::atomic<int> announcedProgram { 0 };
    LongBlockCutter longBlockCutter;
    HostController hostController;

    // The current preset, kept beside the state tree rather than in it: a host may
    // change it on its own thread, and the tree may only be written where the
    // framework's parameter timer writes it. Saved states carry it.
    void storePresetInfo (const juce::String& kind, std::optional<juce::String> name);
    mutable std::mutex presetInfoLock;
    juce::String presetKind { "factory" };
    std::optional<juce::String> presetName; // none: the first factory preset

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FxProcessor)
};

} // namespace quill
