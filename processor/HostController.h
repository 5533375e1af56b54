#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

namespace Steinberg::Vst
{
    class IEditController;
}

namespace quill
{

/** The VST3 edit controller the framework wraps the processor in, when it runs as one.

    On Linux the framework's message thread is a thread of its own while no editor
    is open, so a host calling on its own thread (a program change, say) is not seen
    as the user-interface thread. The framework would then leave the controller's
    values as they were and queue the new ones for the next process call, where they
    overwrite a state the host restores in between. A value written through the
    controller on the host's thread reaches the processor without either fault, and
    the host is then asked, on that thread, to read every value again. */
class HostController
{
public:
    /** The framework's controller is one of the processor's listeners. */
    void listenerAdded (juce::AudioProcessorListener* listener);
    void listenerRemoved (juce::AudioProcessorListener* listener);

    /** Sets the value through the controller. False when there is no controller, or
        when it left the processor's value alone (it does while the host plays, when
        the host passes values on itself). */
    bool setValue (juce::AudioProcessorParameter& parameter, float normalised);

    /** Makes the controller show the processor's values (the program among them) and
        asks the host to read them all again. */
    void showProcessorValues();

private:
    std::atomic<Steinberg::Vst::IEditController*> controller { nullptr };
};

} // namespace quill
