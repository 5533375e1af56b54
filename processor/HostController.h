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
    controller on the host's thread reaches the processor without either fault. The
    host is told to read them again by the program's announcement, which the
    framework delivers later from its own thread: asked from inside the host's call,
    a host that holds a lock of its own there would wait for ever. */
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

private:
    std::atomic<Steinberg::Vst::IEditController*> controller { nullptr };
};

} // namespace quill
