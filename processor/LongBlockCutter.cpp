#include "processor/LongBlockCutter.h"

#undef JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY
#define JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY 1
#include <juce_audio_processors/format_types/juce_VST3Headers.h>
#undef JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <type_traits>

namespace quill
{

using namespace Steinberg;

namespace
{
    // The framework prepares for this many samples until the host sets up processing.
    constexpr int32 preparedUntilSetUp = 1024;
}

struct LongBlockCutter::Front final : public Vst::IAudioProcessor
{
    Vst::IAudioProcessor* wrapper = nullptr;
    std::atomic<int32> maximum { preparedUntilSetUp };

    // Shares the framework component's identity and reference count: the
    // component owns the processor that owns this.
    tresult PLUGIN_API queryInterface (const TUID interfaceId, void** obj) override { return wrapper->queryInterface (interfaceId, obj); }
    uint32 PLUGIN_API addRef() override                                       { return wrapper->addRef(); }
    uint32 PLUGIN_API release() override                                      { return wrapper->release(); }

    tresult PLUGIN_API setBusArrangements (Vst::SpeakerArrangement* inputs, int32 numIns,
                                           Vst::SpeakerArrangement* outputs, int32 numOuts) override
    {
        return wrapper->setBusArrangements (inputs, numIns, outputs, numOuts);
    }

    tresult PLUGIN_API getBusArrangement (Vst::BusDirection dir, int32 index, Vst::SpeakerArrangement& arr) override
    {
        return wrapper->getBusArrangement (dir, index, arr);
    }

    tresult PLUGIN_API canProcessSampleSize (int32 size) override   { return wrapper->canProcessSampleSize (size); }
    uint32 PLUGIN_API getLatencySamples() override                  { return wrapper->getLatencySamples(); }
    tresult PLUGIN_API setProcessing (TBool state) override         { return wrapper->setProcessing (state); }
    uint32 PLUGIN_API getTailSamples() override                     { return wrapper->getTailSamples(); }

    tresult PLUGIN_API setupProcessing (Vst::ProcessSetup& setup) override
    {
        const auto result = wrapper->setupProcessing (setup);

        if (result == kResultTrue)
            maximum = setup.maxSamplesPerBlock;

        return result;
    }

    tresult PLUGIN_API process (Vst::ProcessData& data) override
    {
        const auto limit = maximum.load();

        if (data.numSamples <= limit)
            return wrapper->process (data);

        if (limit > 0 && fits (data.inputs, data.numInputs) && fits (data.outputs, data.numOutputs))
            return data.symbolicSampleSize == Vst::kSample64 ? inParts<Vst::Sample64> (data, limit)
                                                              : inParts<Vst::Sample32> (data, limit);

        silenceOutputs (data);
        return kResultFalse;
    }

private:
    static constexpr int32 maximumBuses = 4;
    static constexpr int32 maximumChannels = 32;

    template <typename Sample>
    static Sample**& channelsOf (Vst::AudioBusBuffers& bus)
    {
        if constexpr (std::is_same_v<Sample, Vst::Sample64>)
            return bus.channelBuffers64;
        else
            return bus.channelBuffers32;
    }

    static bool fits (const Vst::AudioBusBuffers* buses, int32 numBuses)
    {
        if (numBuses <= 0)
            return true;

        if (buses == nullptr || numBuses > maximumBuses)
            return false;

        int32 channels = 0;
        for (int32 i = 0; i < numBuses; ++i)
            channels += juce::jmax (0, buses[i].numChannels);

        return channels <= maximumChannels;
    }

    // The same buses, each channel starting `offset` samples in.
    template <typename Sample>
    static void shift (Vst::AudioBusBuffers* from, int32 numBuses, Vst::AudioBusBuffers* to,
                       Sample** pointers, int32 offset)
    {
        for (int32 i = 0; i < numBuses; ++i)
        {
            to[i] = from[i];
            auto* channels = channelsOf<Sample> (from[i]);

            if (channels == nullptr)
                continue;

            for (int32 c = 0; c < from[i].numChannels; ++c)
                pointers[c] = channels[c] != nullptr ? channels[c] + offset : nullptr;

            channelsOf<Sample> (to[i]) = pointers;
            pointers += juce::jmax (0, from[i].numChannels);
        }
    }

    template <typename Sample>
    tresult inParts (Vst::ProcessData& data, int32 limit)
    {
        std::array<Vst::AudioBusBuffers, maximumBuses> inputs {}, outputs {};
        std::array<Sample*, maximumChannels> inputChannels {}, outputChannels {};
        Vst::ProcessContext context {};

        auto part = data;
        part.inputs = data.numInputs > 0 ? inputs.data() : nullptr;
        part.outputs = data.numOutputs > 0 ? outputs.data() : nullptr;

        auto result = kResultTrue;

        for (int32 done = 0; done < data.numSamples; done += part.numSamples)
        {
            part.numSamples = juce::jmin (limit, data.numSamples - done);
            shift<Sample> (data.inputs, data.numInputs, inputs.data(), inputChannels.data(), done);
            shift<Sample> (data.outputs, data.numOutputs, outputs.data(), outputChannels.data(), done);

            // Changes and events come with the first part (the framework applies each
            // queue's last point at the start of a block); what the module reports
            // goes back with the last.
            part.inputParameterChanges = done == 0 ? data.inputParameterChanges : nullptr;
            part.inputEvents = done == 0 ? data.inputEvents : nullptr;
            part.outputParameterChanges = done + part.numSamples == data.numSamples ? data.outputParameterChanges : nullptr;

            if (data.processContext != nullptr)
            {
                context = *data.processContext;
                context.projectTimeSamples += done;
                context.continousTimeSamples += done;
                part.processContext = &context;
            }

            if (wrapper->process (part) != kResultTrue)
                result = kResultFalse;
        }

        return result;
    }

    static void silenceOutputs (Vst::ProcessData& data)
    {
        if (data.outputs == nullptr || data.numSamples <= 0)
            return;

        for (int32 i = 0; i < data.numOutputs; ++i)
        {
            auto& bus = data.outputs[i];

            for (int32 c = 0; c < bus.numChannels; ++c)
            {
                if (data.symbolicSampleSize == Vst::kSample64)
                {
                    if (bus.channelBuffers64 != nullptr && bus.channelBuffers64[c] != nullptr)
                        std::fill_n (bus.channelBuffers64[c], data.numSamples, 0.0);
                }
                else if (bus.channelBuffers32 != nullptr && bus.channelBuffers32[c] != nullptr)
                {
                    std::fill_n (bus.channelBuffers32[c], data.numSamples, 0.0f);
                }
            }
        }
    }
};

LongBlockCutter::LongBlockCutter() : front (std::make_unique<Front>()) {}
LongBlockCutter::~LongBlockCutter() = default;

int32_t LongBlockCutter::query (juce::AudioProcessor& owner, const TUID iid, void** obj)
{
    *obj = nullptr;

    if (std::memcmp (iid, Vst::IAudioProcessor_iid, sizeof (TUID)) != 0)
        return kNoInterface;

    // The framework's VST3 component is the processor's play head; its own audio
    // processor interface is the one the parts go to.
    if (front->wrapper == nullptr)
        front->wrapper = dynamic_cast<Vst::IAudioProcessor*> (owner.getPlayHead());

    if (front->wrapper == nullptr)
        return kNoInterface;

    front->addRef();
    *obj = static_cast<Vst::IAudioProcessor*> (front.get());
    return kResultOk;
}

} // namespace quill
