/*
 * Joins RangedAudioParameters to page relays through juce::ParameterAttachment. Parameter changes
 * arrive through each attachment's callback and are pushed to the relay; relay listener callbacks
 * turn page actions into values and gestures on the parameter. Each attachment registers on its
 * relay in the constructor and unregisters in the destructor, so the relay must outlive it. At
 * construction and whenever the page asks, it first emits a "propertiesChanged" event describing
 * the parameter, then has the attachment push the current value.
 */
#include "editor/web/WebParameterAttachments.h"

namespace quill::web
{

namespace
{
    // Parameter names are cut to this many characters before they reach the page.
    constexpr int maximumNameLength = 100;

    // Fields shared by all three properties events; each attachment adds its own fields to this
    // object before emitting it.
    juce::var makePropertiesEvent (juce::RangedAudioParameter& parameter)
    {
        auto object = std::make_unique<juce::DynamicObject>();
        object->setProperty ("eventType", "propertiesChanged");
        object->setProperty ("name", parameter.getName (maximumNameLength));
        object->setProperty ("parameterIndex", parameter.getParameterIndex());
        return juce::var (object.release());
    }
}

//==============================================================================
WebSliderParameterAttachment::WebSliderParameterAttachment (juce::RangedAudioParameter& parameterIn,
                                                            WebSliderRelay& relayIn,
                                                            juce::UndoManager* undoManager,
                                                            juce::NamedValueSet extraPropertiesIn)
    : relay (relayIn),
      parameter (parameterIn),
      extraProperties (std::move (extraPropertiesIn)),
      attachment (parameterIn, [this] (float newValue) { relay.setValue (newValue); }, undoManager)
{
    // Registered before the first update, so a page request arriving afterwards reaches this
    // listener.
    relay.addListener (this);
    // The range goes first and the value second, so the page can place the value within the range
    // it has just received.
    sendInitialUpdate();
}

WebSliderParameterAttachment::~WebSliderParameterAttachment()
{
    relay.removeListener (this);
}

void WebSliderParameterAttachment::sendInitialUpdate()
{
    const auto& range = parameter.getNormalisableRange();
    auto properties = makePropertiesEvent (parameter);
    auto* object = properties.getDynamicObject();
    object->setProperty ("start", range.start);
    object->setProperty ("end", range.end);
    object->setProperty ("skew", range.skew);
    object->setProperty ("label", parameter.getLabel());
    object->setProperty ("numSteps", parameter.getNumSteps());
    object->setProperty ("interval", range.interval);

    // Extra properties are set last, so an entry named like a standard field, such as "skew",
    // overwrites that field.
    for (const auto& property : extraProperties)
        object->setProperty (property.name, property.value);

    relay.emitEvent (properties);
    // Calls the value callback with the parameter's current value, which reaches the page through
    // relay.setValue.
    attachment.sendInitialUpdate();
}

void WebSliderParameterAttachment::sliderValueChanged (WebSliderRelay* slider)
{
    // This neither begins nor ends a gesture; the page's drag start and drag end callbacks below
    // bracket these values into one gesture.
    attachment.setValueAsPartOfGesture (slider->getValue());
}

void WebSliderParameterAttachment::sliderDragStarted (WebSliderRelay*)
{
    attachment.beginGesture();
}

void WebSliderParameterAttachment::sliderDragEnded (WebSliderRelay*)
{
    attachment.endGesture();
}

void WebSliderParameterAttachment::initialUpdateRequested (WebSliderRelay*)
{
    sendInitialUpdate();
}

//==============================================================================
WebToggleButtonParameterAttachment::WebToggleButtonParameterAttachment (juce::RangedAudioParameter& parameterIn,
                                                                        WebToggleButtonRelay& relayIn,
                                                                        juce::UndoManager* undoManager)
    : relay (relayIn),
      parameter (parameterIn),
      attachment (parameterIn,
                  [this] (float newValue) { relay.setToggleState (parameter.convertTo0to1 (newValue) >= 0.5f); },
                  undoManager)
{
    relay.addListener (this);
    sendInitialUpdate();
}

WebToggleButtonParameterAttachment::~WebToggleButtonParameterAttachment()
{
    relay.removeListener (this);
}

void WebToggleButtonParameterAttachment::sendInitialUpdate()
{
    relay.emitEvent (makePropertiesEvent (parameter));
    attachment.sendInitialUpdate();
}

void WebToggleButtonParameterAttachment::toggleStateChanged (bool newState)
{
    // The page's bool becomes a normalised 0 or 1 and is converted to the parameter's own range.
    // Going the other way, the constructor's callback shows "on" once the normalised value is at
    // least 0.5, so a 0..1 parameter at exactly 0.5 shows on.
    attachment.setValueAsCompleteGesture (parameter.convertFrom0to1 (newState ? 1.0f : 0.0f));
}

void WebToggleButtonParameterAttachment::initialUpdateRequested()
{
    sendInitialUpdate();
}

//==============================================================================
WebComboBoxParameterAttachment::WebComboBoxParameterAttachment (juce::RangedAudioParameter& parameterIn,
                                                                WebComboBoxRelay& relayIn,
                                                                juce::UndoManager* undoManager)
    : relay (relayIn),
      parameter (parameterIn),
      attachment (parameterIn, [this] (float newValue) { relay.setValue (parameter.convertTo0to1 (newValue)); }, undoManager)
{
    relay.addListener (this);
    sendInitialUpdate();
}

WebComboBoxParameterAttachment::~WebComboBoxParameterAttachment()
{
    relay.removeListener (this);
}

void WebComboBoxParameterAttachment::sendInitialUpdate()
{
    juce::Array<juce::var> choices;

    for (const auto& choice : parameter.getAllValueStrings())
        choices.add (choice);

    auto properties = makePropertiesEvent (parameter);
    properties.getDynamicObject()->setProperty ("choices", choices);

    relay.emitEvent (properties);
    attachment.sendInitialUpdate();
}

void WebComboBoxParameterAttachment::valueChanged (float newValue)
{
    // Clamping first means an out-of-range page value, such as 1.3, is treated as 1 and selects
    // the last choice, not a value beyond the range.
    attachment.setValueAsCompleteGesture (parameter.convertFrom0to1 (juce::jlimit (0.0f, 1.0f, newValue)));
}

void WebComboBoxParameterAttachment::initialUpdateRequested()
{
    sendInitialUpdate();
}

} // namespace quill::web
