#pragma once

#include "editor/web/WebRelays.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace quill::web
{

/** Keeps a parameter and a page slider in step. A drag from the page (drag start,
    values, drag end) is one host gesture and, with an undo manager, one undo
    transaction. Sends the parameter's range and value to the page at once and
    again whenever the page asks; extraProperties go with the range, for what its
    start, end and skew cannot say (a taper of the effect's own). Destroy it before its relay. */
class WebSliderParameterAttachment : private WebSliderRelay::Listener
{
public:
    WebSliderParameterAttachment (juce::RangedAudioParameter& parameter,
                                  WebSliderRelay& relay,
                                  juce::UndoManager* undoManager = nullptr,
                                  juce::NamedValueSet extraProperties = {});
    ~WebSliderParameterAttachment() override;

    juce::RangedAudioParameter& getParameter() const noexcept    { return parameter; }

private:
    void sendInitialUpdate();

    void sliderValueChanged (WebSliderRelay*) override;
    void sliderDragStarted (WebSliderRelay*) override;
    void sliderDragEnded (WebSliderRelay*) override;
    void initialUpdateRequested (WebSliderRelay*) override;

    WebSliderRelay& relay;
    juce::RangedAudioParameter& parameter;
    const juce::NamedValueSet extraProperties;
    juce::ParameterAttachment attachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WebSliderParameterAttachment)
};

//==============================================================================
/** Keeps an on/off parameter and a page toggle in step; each flip from the page
    is one gesture and one undo transaction. Destroy it before its relay. */
class WebToggleButtonParameterAttachment : private WebToggleButtonRelay::Listener
{
public:
    WebToggleButtonParameterAttachment (juce::RangedAudioParameter& parameter,
                                        WebToggleButtonRelay& relay,
                                        juce::UndoManager* undoManager = nullptr);
    ~WebToggleButtonParameterAttachment() override;

    juce::RangedAudioParameter& getParameter() const noexcept    { return parameter; }

private:
    void sendInitialUpdate();

    void toggleStateChanged (bool newState) override;
    void initialUpdateRequested() override;

    WebToggleButtonRelay& relay;
    juce::RangedAudioParameter& parameter;
    juce::ParameterAttachment attachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WebToggleButtonParameterAttachment)
};

//==============================================================================
/** Keeps a choice parameter and a page choice in step; the page gets the choices'
    texts and the value as index / (count - 1). Each choice from the page is one
    gesture and one undo transaction. Destroy it before its relay. */
class WebComboBoxParameterAttachment : private WebComboBoxRelay::Listener
{
public:
    WebComboBoxParameterAttachment (juce::RangedAudioParameter& parameter,
                                    WebComboBoxRelay& relay,
                                    juce::UndoManager* undoManager = nullptr);
    ~WebComboBoxParameterAttachment() override;

    juce::RangedAudioParameter& getParameter() const noexcept    { return parameter; }

private:
    void sendInitialUpdate();

    void valueChanged (float newValue) override;
    void initialUpdateRequested() override;

    WebComboBoxRelay& relay;
    juce::RangedAudioParameter& parameter;
    juce::ParameterAttachment attachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WebComboBoxParameterAttachment)
};

} // namespace quill::web
