#include "processor/HostController.h"

#undef JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY
#define JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY 1
#include <juce_audio_processors/format_types/juce_VST3Headers.h>
#undef JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY

namespace quill
{

namespace
{
    // Ample for every name the processor gives a parameter.
    constexpr int nameLength = 128;

    // A value goes through the parameter's range both ways.
    constexpr float takenTolerance = 1.0e-6f;

    juce::String toJuce (const Steinberg::Vst::String128 text)
    {
        return juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (text)));
    }

    // The framework titles each controller parameter with its parameter's name,
    // and the processor's names are unique.
    Steinberg::Vst::ParamID idOf (Steinberg::Vst::IEditController& controller, const juce::String& name)
    {
        for (Steinberg::int32 i = 0; i < controller.getParameterCount(); ++i)
        {
            Steinberg::Vst::ParameterInfo info {};

            if (controller.getParameterInfo (i, info) == Steinberg::kResultOk && toJuce (info.title) == name)
                return info.id;
        }

        return Steinberg::Vst::kNoParamId;
    }
}

void HostController::listenerAdded (juce::AudioProcessorListener* listener)
{
    if (auto* editController = dynamic_cast<Steinberg::Vst::IEditController*> (listener))
        controller = editController;
}

void HostController::listenerRemoved (juce::AudioProcessorListener* listener)
{
    auto* editController = dynamic_cast<Steinberg::Vst::IEditController*> (listener);
    controller.compare_exchange_strong (editController, nullptr);
}

bool HostController::setValue (juce::AudioProcessorParameter& parameter, float normalised)
{
    auto* editController = controller.load();
    if (editController == nullptr)
        return false;

    const auto id = idOf (*editController, parameter.getName (nameLength));
    if (id == Steinberg::Vst::kNoParamId)
        return false;

    editController->setParamNormalized (id, normalised);
    return std::abs (parameter.getValue() - normalised) < takenTolerance;
}

} // namespace quill
