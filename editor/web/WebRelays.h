#pragma once

#include "editor/web/WebBrowserComponent.h"

namespace quill::web
{

/** What the three relays share: a name, the event identifier the page library
    derives from it (its prefix and the name), and the browser once it exists.
    Add a relay to the options with withOptionsFrom before the browser is built,
    and keep it alive for as long as that browser. */
class WebRelay : public OptionsBuilder,
                 private WebViewLifetimeListener
{
public:
    ~WebRelay() override = default;

    const juce::String& getName() const noexcept          { return name; }
    const juce::Identifier& getEventId() const noexcept   { return eventId; }

    /** Registers the relay's listener for its event and its name in the page's list. */
    WebBrowserOptions buildOptions (const WebBrowserOptions& initialOptions) override;

    /** Sends an object to the page's state of this relay, visible or not, so
        that a page kept loaded while hidden stays current. */
    void emitEvent (const juce::var& object);

protected:
    WebRelay (juce::StringRef name, const char* eventPrefix, const char* initialisationList);

    /** The event type of a page event ("valueChanged", "requestInitialUpdate", ...). */
    static juce::String eventTypeOf (const juce::var& event);

    /** {"eventType": "valueChanged", "value": value} */
    static juce::var makeValueChangedEvent (const juce::var& value);

    virtual void handleEvent (const juce::var& event) = 0;

private:
    void webViewConstructed (WebBrowserComponent* browser) override;
    void webViewDestructed (WebBrowserComponent* browser) override;
    void webViewTookOverPage (WebBrowserComponent* browser) override;

    const juce::String name;
    const juce::Identifier eventId;
    const char* const initialisationList;
    WebBrowserComponent* browser = nullptr;
};

//==============================================================================
/** The native side of a page slider: the page sends real (scaled) values and drag brackets. */
class WebSliderRelay : public WebRelay
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void sliderValueChanged (WebSliderRelay* slider) = 0;
        virtual void sliderDragStarted (WebSliderRelay* slider) = 0;
        virtual void sliderDragEnded (WebSliderRelay* slider) = 0;
        virtual void initialUpdateRequested (WebSliderRelay* slider) = 0;
    };

    explicit WebSliderRelay (juce::StringRef name);

    /** Stores the value and sends it to the page; the listeners are not told. */
    void setValue (float newValue);
    float getValue() const noexcept     { return value; }

    void addListener (Listener* listener)       { listeners.add (listener); }
    void removeListener (Listener* listener)    { listeners.remove (listener); }

private:
    void handleEvent (const juce::var& event) override;

    float value = 0.0f;
    juce::ListenerList<Listener> listeners;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WebSliderRelay)
};

//==============================================================================
/** The native side of a page toggle: the page sends true or false. */
class WebToggleButtonRelay : public WebRelay
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void toggleStateChanged (bool newState) = 0;
        virtual void initialUpdateRequested() = 0;
    };

    explicit WebToggleButtonRelay (juce::StringRef name);

    /** Stores the state and sends it to the page; the listeners are not told. */
    void setToggleState (bool newState);
    bool getToggleState() const noexcept        { return state; }

    void addListener (Listener* listener)       { listeners.add (listener); }
    void removeListener (Listener* listener)    { listeners.remove (listener); }

private:
    void handleEvent (const juce::var& event) override;

    bool state = false;
    juce::ListenerList<Listener> listeners;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WebToggleButtonRelay)
};

//==============================================================================
/** The native side of a page choice: the value is index / (count - 1), as the page library keeps it. */
class WebComboBoxRelay : public WebRelay
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void valueChanged (float newValue) = 0;
        virtual void initialUpdateRequested() = 0;
    };

    explicit WebComboBoxRelay (juce::StringRef name);

    /** Stores the normalised value and sends it to the page; the listeners are not told. */
    void setValue (float newValue);
    float getValue() const noexcept             { return value; }

    void addListener (Listener* listener)       { listeners.add (listener); }
    void removeListener (Listener* listener)    { listeners.remove (listener); }

private:
    void handleEvent (const juce::var& event) override;

    float value = 0.0f;
    juce::ListenerList<Listener> listeners;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WebComboBoxRelay)
};

} // namespace quill::web
