#pragma once

#include "editor/web/Resource.h"

#include <juce_graphics/juce_graphics.h>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace quill::web
{

class WebBrowserComponent;
class WebBrowserOptions;

/** Answers a native function call; may be called later and from any thread. */
using NativeFunctionCompletion = std::function<void (juce::var)>;
using NativeFunction = std::function<void (const juce::Array<juce::var>&, NativeFunctionCompletion)>;
using NativeEventListener = std::function<void (juce::var)>;

/** Called on the message thread with the requested path ("/" for the root,
    folders and query kept); nothing answers 404. */
using ResourceProvider = std::function<std::optional<Resource> (const juce::String&)>;

/** Told when a browser built from options that name it comes and goes, so that
    objects made before the browser (the relays) can reach it. */
class WebViewLifetimeListener
{
public:
    virtual ~WebViewLifetimeListener() = default;
    virtual void webViewConstructed (WebBrowserComponent* browser) = 0;
    virtual void webViewDestructed (WebBrowserComponent* browser) = 0;

    /** The browser has taken over a page that an earlier browser left loaded (see
        WebBrowserOptions::withPageKept): what the page asked for when it started, it will
        not ask again, so it is sent now. */
    virtual void webViewTookOverPage (WebBrowserComponent* browser) { juce::ignoreUnused (browser); }
};

/** Something that adds its own parts to the options (a relay, for instance). */
class OptionsBuilder
{
public:
    virtual ~OptionsBuilder() = default;
    virtual WebBrowserOptions buildOptions (const WebBrowserOptions& initialOptions) = 0;
};

//==============================================================================
/** How a WebBrowserComponent is set up. Every with... returns a changed copy. */
class WebBrowserOptions
{
public:
    /** Without this, hiding the browser unloads its page and showing it loads the page again. */
    WebBrowserOptions withKeepPageLoadedWhenBrowserIsHidden() const;

    /** The page gets window.__JUCE__ and may post to the plug-in. */
    WebBrowserOptions withNativeIntegrationEnabled (bool enabled = true) const;

    /** A function the page calls by name; a second one of the same name replaces the first. */
    WebBrowserOptions withNativeFunction (const juce::Identifier& name, NativeFunction function) const;

    /** Called on the message thread for each event the page emits under this identifier. */
    WebBrowserOptions withEventListener (const juce::Identifier& eventId, NativeEventListener listener) const;

    /** A script run in the page's main frame at document start, after window.__JUCE__ exists. */
    WebBrowserOptions withUserScript (juce::StringRef script) const;

    /** Appends the value to the list under this name in window.__JUCE__.initialisationData. */
    WebBrowserOptions withInitialisationData (juce::StringRef name, const juce::var& value) const;

    /** As withInitialisationData, with the value asked for afresh (on the message thread)
        each time a page is loaded, so that the page starts from the state of that moment. */
    WebBrowserOptions withInitialisationDataSource (juce::StringRef name, std::function<juce::var()> source) const;

    /** The colour of everything shown before the page paints: the component, the helper's
        window and the web view's own background. */
    WebBrowserOptions withBackgroundColour (juce::Colour colour) const;

    /** The page's view stays covered until the page emits this event, so that the window
        goes from the background colour straight to the finished page. A page that never
        emits it is shown a while after it has finished loading. */
    WebBrowserOptions withRevealEvent (const juce::Identifier& eventId) const;

    /** When a browser goes after its page was revealed, its helper waits for the next
        browser of the process, with the page still loaded and out of sight (see HelperPool). */
    WebBrowserOptions withHelperKeptWarm() const;

    /** With a helper kept warm: the next browser of the process that would load the kept
        page from the same stamp takes it over as it is, instead of loading it again. The
        stamp (asked for on the message thread, while the browser's owner is there) names
        everything the page's state is made from at its start; the page is told the rest when
        it is taken over (see WebViewLifetimeListener::webViewTookOverPage). */
    WebBrowserOptions withPageKept (std::function<juce::String()> stamp) const;

    /** Serves every address under WebBrowserComponent::getResourceProviderRoot. Pages of the
        allowed origin, when one is given, may also fetch these resources. */
    WebBrowserOptions withResourceProvider (ResourceProvider provider,
                                            std::optional<juce::String> allowedOrigin = std::nullopt) const;

    WebBrowserOptions withWebViewLifetimeListener (WebViewLifetimeListener* listener) const;

    WebBrowserOptions withOptionsFrom (OptionsBuilder& builder) const       { return builder.buildOptions (*this); }

    //==============================================================================
    bool keepsPageLoadedWhenBrowserIsHidden() const noexcept                { return keepPageLoaded; }
    bool isNativeIntegrationEnabled() const noexcept                        { return nativeIntegration; }
    const std::vector<std::pair<juce::Identifier, NativeFunction>>& getNativeFunctions() const noexcept        { return nativeFunctions; }
    const std::vector<std::pair<juce::Identifier, NativeEventListener>>& getEventListeners() const noexcept    { return eventListeners; }
    const juce::StringArray& getUserScripts() const noexcept                { return userScripts; }
    const std::vector<std::pair<juce::String, juce::var>>& getInitialisationData() const noexcept            { return initialisationData; }
    const ResourceProvider& getResourceProvider() const noexcept            { return resourceProvider; }
    const std::optional<juce::String>& getAllowedOrigin() const noexcept    { return allowedOrigin; }
    const std::vector<WebViewLifetimeListener*>& getLifetimeListeners() const noexcept                         { return lifetimeListeners; }
    juce::Colour getBackgroundColour() const noexcept                       { return backgroundColour; }
    const std::optional<juce::Identifier>& getRevealEvent() const noexcept  { return revealEvent; }
    bool keepsHelperWarm() const noexcept                                   { return helperKeptWarm; }
    const std::function<juce::String()>& getPageStamp() const noexcept      { return pageStamp; }

    /** window.__JUCE__.initialisationData as the page library expects it: the platform,
        the native function names, the relay lists, then everything added (sources asked now). */
    juce::var buildInitialisationData() const;

private:
    bool keepPageLoaded = false;
    bool nativeIntegration = false;
    std::vector<std::pair<juce::Identifier, NativeFunction>> nativeFunctions;
    std::vector<std::pair<juce::Identifier, NativeEventListener>> eventListeners;
    juce::StringArray userScripts;
    std::vector<std::pair<juce::String, juce::var>> initialisationData;
    std::vector<std::pair<juce::String, std::function<juce::var()>>> initialisationDataSources;
    juce::Colour backgroundColour { 0xff1c1c1c };
    std::optional<juce::Identifier> revealEvent;
    bool helperKeptWarm = false;
    std::function<juce::String()> pageStamp;
    ResourceProvider resourceProvider;
    std::optional<juce::String> allowedOrigin;
    std::vector<WebViewLifetimeListener*> lifetimeListeners;
};

} // namespace quill::web
