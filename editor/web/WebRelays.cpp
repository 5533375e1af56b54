/*
 * Connects native controls to their counterparts in a web page through browser events named by a
 * prefix and the relay's name. For example, a slider named "gain" uses "__juce__slidergain".
 * buildOptions registers the relay before the browser is built: its event listener forwards every
 * page event to the subclass's handleEvent, its name joins the page's initialisation list, and the
 * lifetime callbacks keep the browser pointer that emitEvent needs. Each subclass turns
 * "valueChanged" and the initial-update request into listener calls, while its setters store a
 * value and send it to the page without telling listeners.
 */
#include "editor/web/WebRelays.h"

namespace quill::web
{

namespace
{
    // The page sends this type when the user changes a control, and makeValueChangedEvent uses the
    // same type for values sent back to the page.
    constexpr const char* valueChangedType = "valueChanged";
    constexpr const char* initialUpdateType = "requestInitialUpdate";
}

WebRelay::WebRelay (juce::StringRef nameIn, const char* eventPrefix, const char* list)
    : name (nameIn), eventId (juce::String (eventPrefix) + name), initialisationList (list)
{
}

WebBrowserOptions WebRelay::buildOptions (const WebBrowserOptions& initialOptions)
{
    // The listener captures this, so the relay has to outlive the browser; the initialisation data
    // adds the name to the list the page reads at start-up.
    return initialOptions.withEventListener (eventId, [this] (juce::var event) { handleEvent (event); })
                         .withInitialisationData (initialisationList, name)
                         .withWebViewLifetimeListener (this);
}

void WebRelay::emitEvent (const juce::var& object)
{
    // Before the browser exists, or after it is gone, the event is dropped, although the setters
    // have already stored the value.
    if (browser != nullptr)
        browser->emitEventToPage (eventId, object);
}

juce::String WebRelay::eventTypeOf (const juce::var& event)
{
    return event.getProperty ("eventType", {}).toString();
}

juce::var WebRelay::makeValueChangedEvent (const juce::var& value)
{
    auto object = std::make_unique<juce::DynamicObject>();
    object->setProperty ("eventType", valueChangedType);
    object->setProperty ("value", value);
    return juce::var (object.release());
}

void WebRelay::webViewConstructed (WebBrowserComponent* newBrowser)
{
    browser = newBrowser;
}

void WebRelay::webViewDestructed (WebBrowserComponent* oldBrowser)
{
    // Only the browser this relay knows can clear it, so a late destruction of an older browser
    // does not cut off a newer one.
    if (browser == oldBrowser)
        browser = nullptr;
}

// The page's state of this relay asked for its initial update when that page started.
void WebRelay::webViewTookOverPage (WebBrowserComponent*)
{
    // Builds the same event the page would send and runs it through handleEvent, so listeners get
    // initialUpdateRequested exactly as they would for a page request.
    auto request = std::make_unique<juce::DynamicObject>();
    request->setProperty ("eventType", initialUpdateType);
    handleEvent (juce::var (request.release()));
}

//==============================================================================
WebSliderRelay::WebSliderRelay (juce::StringRef nameIn)
    : WebRelay (nameIn, "__juce__slider", "__juce__sliders")
{
}

void WebSliderRelay::setValue (float newValue)
{
    value = newValue;
    emitEvent (makeValueChangedEvent (value));
}

void WebSliderRelay::handleEvent (const juce::var& event)
{
    // Event types other than these four are ignored.
    const auto type = eventTypeOf (event);

    if (type == valueChangedType)
    {
        // A missing value reads as 0.0; the var goes through double before it is narrowed to
        // float.
        value = (float) static_cast<double> (event.getProperty ("value", 0.0));
        listeners.call ([this] (Listener& l) { l.sliderValueChanged (this); });
    }
    else if (type == "sliderDragStarted")
    {
        listeners.call ([this] (Listener& l) { l.sliderDragStarted (this); });
    }
    else if (type == "sliderDragEnded")
    {
        listeners.call ([this] (Listener& l) { l.sliderDragEnded (this); });
    }
    else if (type == initialUpdateType)
    {
        listeners.call ([this] (Listener& l) { l.initialUpdateRequested (this); });
    }
}

//==============================================================================
WebToggleButtonRelay::WebToggleButtonRelay (juce::StringRef nameIn)
    : WebRelay (nameIn, "__juce__toggle", "__juce__toggles")
{
}

void WebToggleButtonRelay::setToggleState (bool newState)
{
    state = newState;
    emitEvent (makeValueChangedEvent (state));
}

void WebToggleButtonRelay::handleEvent (const juce::var& event)
{
    const auto type = eventTypeOf (event);

    if (type == valueChangedType)
    {
        state = static_cast<bool> (event.getProperty ("value", false));
        listeners.call ([this] (Listener& l) { l.toggleStateChanged (state); });
    }
    else if (type == initialUpdateType)
    {
        listeners.call ([] (Listener& l) { l.initialUpdateRequested(); });
    }
}

//==============================================================================
WebComboBoxRelay::WebComboBoxRelay (juce::StringRef nameIn)
    : WebRelay (nameIn, "__juce__comboBox", "__juce__comboBoxes")
{
}

void WebComboBoxRelay::setValue (float newValue)
{
    value = newValue;
    emitEvent (makeValueChangedEvent (value));
}

void WebComboBoxRelay::handleEvent (const juce::var& event)
{
    const auto type = eventTypeOf (event);

    if (type == valueChangedType)
    {
        // The value is normalised as index / (count - 1): with four choices, index 2 arrives as 2
        // / 3, about 0.667.
        value = (float) static_cast<double> (event.getProperty ("value", 0.0));
        listeners.call ([this] (Listener& l) { l.valueChanged (value); });
    }
    else if (type == initialUpdateType)
    {
        listeners.call ([] (Listener& l) { l.initialUpdateRequested(); });
    }
}

} // namespace quill::web
