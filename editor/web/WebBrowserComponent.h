#pragma once

// quill::web mirrors the newer framework's (8's) web browser API, with the native functions,
// relays and resource provider that 7.0.5 lacks, so the editor is written once for both.

#include "editor/web/Framing.h"
#include "editor/web/HelperProcess.h"
#include "editor/web/Resource.h"
#include "editor/web/WebBrowserOptions.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <map>
#include <memory>

namespace quill::web
{

/** A web page inside the editor. The page runs in a helper process (WebKitGTK,
    embedded through XEmbed), so that neither GTK nor WebKit is ever loaded into
    the host. When the helper cannot start or dies, a plain fallback shows and
    the host carries on. */
class WebBrowserComponent : public juce::Component
{
public:
    using Options = WebBrowserOptions;
    using Resource = quill::web::Resource;
    using NativeFunction = quill::web::NativeFunction;
    using NativeFunctionCompletion = quill::web::NativeFunctionCompletion;
    using NativeEventListener = quill::web::NativeEventListener;
    using ResourceProvider = quill::web::ResourceProvider;

    /** What a script evaluated in the page gave: a value (JSON-compatible) or an error. */
    class EvaluationResult
    {
    public:
        struct Error
        {
            enum class Type
            {
                unknown,
                javascriptException,
                unsupportedReturnType
            };

            Type type = Type::unknown;
            juce::String message;
        };

        explicit EvaluationResult (juce::var resultIn)  : result (std::move (resultIn)) {}
        explicit EvaluationResult (Error errorIn)       : error (std::move (errorIn)) {}

        const juce::var* getResult() const noexcept     { return error.has_value() ? nullptr : &result; }
        const Error* getError() const noexcept          { return error.has_value() ? &*error : nullptr; }

    private:
        juce::var result;
        std::optional<Error> error;
    };

    using EvaluationCallback = std::function<void (EvaluationResult)>;

    WebBrowserComponent();
    explicit WebBrowserComponent (const Options& options);
    ~WebBrowserComponent() override;

    /** Loads an address; it goes through pageAboutToLoad like every navigation. */
    void goToURL (const juce::String& url);

    /** Runs a script in the current page; the callback, if any, gets its result on the message thread. */
    void evaluateJavascript (const juce::String& script, EvaluationCallback callback = nullptr);

    /** Sends an event to the page's listeners (window.__JUCE__.backend), unless the browser is hidden. */
    void emitEventIfBrowserIsVisible (const juce::Identifier& eventId, const juce::var& object);

    /** Sends an event to the page whether or not the browser is visible; the relays
        use this so that a page kept loaded while hidden never shows stale values. */
    void emitEventToPage (const juce::Identifier& eventId, const juce::var& object);

    /** The address under which the resource provider serves: "juce://juce.backend/". */
    static juce::String getResourceProviderRoot();

    /** Asked on the message thread before any frame of the page navigates; false
        refuses the address and the current page stays. Allows everything by default. */
    virtual bool pageAboutToLoad (const juce::String& newURL);

    /** Called on the message thread when the main frame has finished loading. */
    virtual void pageFinishedLoading (const juce::String& url);

    /** What a browser whose options have this background starts its helper with: a helper
        started early (HelperPool::startEarly) serves it when started with the same. */
    static juce::StringArray helperArgumentsFor (juce::Colour background);

    /** True once the helper could not start or has died; the fallback then shows. */
    bool hasBrowserFailed() const noexcept      { return failed; }

    /** After a failure: starts a new helper and loads the current address again.
        The fallback's "Reload" button calls this. */
    void reload();

    /** True once the page's view is shown (see Options::withRevealEvent). */
    bool isPageRevealed() const noexcept        { return revealed; }

    /** True while a page that has already talked to the plug-in is still covered: whatever
        it asks for then comes from its start-up, not from a user who can see it. */
    bool isPageStillCovered() const noexcept    { return pageHasSpoken && ! revealed; }

    //==============================================================================
    void paint (juce::Graphics& g) override;
    void resized() override;
    void visibilityChanged() override;
    void parentHierarchyChanged() override;

private:
    struct Link;

    void startHelperOnceInAWindow();
    void startHelper();
    HelperProcess::Callbacks makeCallbacks() const;
    void takeOverPage (unsigned long window);
    void keepOrCloseHelper();
    void revealLaterIfThePageSaysNothing();
    void revealFallbackDue();
    void send (std::vector<std::uint8_t> frame);
    void handleFrame (const wire::Frame& frame);
    void handleHelperGone();
    void embedWindow (unsigned long window);
    void releaseEmbedding();
    void closeHelper();
    void sendConfiguration();
    void reveal();
    void showEmbedding();
    juce::StringArray helperArguments() const;

    void handlePageMessage (std::uint32_t document, const juce::String& pageUrl, const juce::String& text);
    void invokeNativeFunction (std::uint32_t document, const juce::var& payload);
    void answerResourceRequest (std::uint32_t id, const juce::String& url);
    void answerNavigationRequest (std::uint32_t id, const juce::String& url);
    void deliverEvaluationResult (std::uint32_t id, bool ok, const juce::String& text);
    void sendScript (const juce::String& script, std::uint32_t document, std::uint32_t evaluationId = 0);

    const Options options;
    std::shared_ptr<Link> link;
    std::unique_ptr<HelperProcess> helper;
    std::unique_ptr<juce::XEmbedComponent> embedding;
    unsigned long embeddedWindow = 0;

    std::vector<std::vector<std::uint8_t>> scriptsBeforeStart;
    bool helperStarted = false;
    bool waitingForAWindow = false;

    juce::StringArray trustedOrigins;
    std::map<std::uint32_t, EvaluationCallback> pendingEvaluations;
    std::uint32_t lastEvaluationId = 0;
    juce::String currentUrl;
    bool pageUnloaded = false;
    bool failed = false;
    bool revealed = false;

    // Stops with the component, so that no fallback outlives it (or the module).
    struct RevealFallback : juce::Timer
    {
        explicit RevealFallback (WebBrowserComponent& ownerIn) : owner (ownerIn) {}
        void timerCallback() override   { owner.revealFallbackDue(); }
        WebBrowserComponent& owner;
        bool waitedForATalkingPage = false;
    };

    RevealFallback revealFallback { *this };
    bool pageHasSpoken = false;
    juce::TextButton reloadButton { "Reload" };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WebBrowserComponent)
};

} // namespace quill::web
