#include "editor/web/WebBrowserComponent.h"

#include "editor/web/BridgeProtocol.h"
#include "editor/web/HelperPool.h"
#include "editor/web/HelperProcess.h"
#include "editor/web/NavigationGuard.h"
#include "editor/web/StartTrace.h"
#include "editor/web/XErrorTrap.h"
#include "editor/web/XWindows.h"

#include <atomic>

namespace quill::web
{

using wire::FrameReader;
using wire::FrameWriter;
using wire::MessageType;

/** What the helper's threads and late completions hold instead of the component:
    it outlives the component and says whether the component is still there. */
struct WebBrowserComponent::Link
{
    WebBrowserComponent* owner = nullptr;   // read and written on the message thread only
    std::atomic<bool> listening { true };
};

namespace
{
    // A page that never says it is ready is shown this long after it has loaded; one that
    // talks over the bridge is still building, which on a busy machine takes longer, and is
    // shown half-built only if it stays quiet about being ready for much longer.
    constexpr int silentPageRevealMs = 5000;
    constexpr int talkingPageRevealMs = 30000;

    // How far beside the component a covered page's window waits.
    constexpr int coveredOffset = 64;
    constexpr const char* blankAddress = "about:blank";

    juce::String fromUtf8 (const std::string& text)
    {
        return juce::String::fromUTF8 (text.data(), (int) text.size());
    }

    void runOnMessageThread (std::function<void()> function)
    {
        if (juce::MessageManager::existsAndIsCurrentThread())
            function();
        else
            juce::MessageManager::callAsync (std::move (function));
    }

    // The embedding component posts calls to itself while it handles the configure
    // events of the window it holds, so it is deleted only after those have run.
    // Whatever is still waiting when the framework shuts down goes with the other
    // objects deleted at shutdown, before the window system that it needs.
    class RetiredEmbeddings : private juce::DeletedAtShutdown
    {
    public:
        static void retire (std::unique_ptr<juce::XEmbedComponent> embedding, unsigned long window)
        {
            if (instance == nullptr)
                instance = new RetiredEmbeddings();

            const auto id = ++instance->lastId;
            instance->entries[id] = Entry { std::move (embedding), window };

            juce::MessageManager::callAsync ([id]
            {
                if (instance != nullptr)
                    instance->release (id);
            });
        }

        ~RetiredEmbeddings() override
        {
            while (! entries.empty())
                release (entries.begin()->first);

            instance = nullptr;
        }

    private:
        struct Entry
        {
            std::unique_ptr<juce::XEmbedComponent> embedding;
            unsigned long window = 0;
        };

        void release (int id)
        {
            const auto found = entries.find (id);

            if (found == entries.end())
                return;

            auto entry = std::move (found->second);
            entries.erase (found);
            entry.embedding.reset();
            xerrors::forgetWindow (entry.window);
        }

        std::map<int, Entry> entries;
        int lastId = 0;

        static inline RetiredEmbeddings* instance = nullptr;
    };
}

//==============================================================================
WebBrowserComponent::WebBrowserComponent()
    : WebBrowserComponent (Options())
{
}

WebBrowserComponent::WebBrowserComponent (const Options& optionsToUse)
    : options (optionsToUse), link (std::make_shared<Link>())
{
    trace::mark ("browser");
    link->owner = this;
    setOpaque (true);

    revealed = ! options.getRevealEvent().has_value();
    addChildComponent (reloadButton);
    reloadButton.onClick = [this] { reload(); };

    if (const auto rootOrigin = originOf (getResourceProviderRoot()))
        trustedOrigins.add (*rootOrigin);

    for (auto* listener : options.getLifetimeListeners())
        listener->webViewConstructed (this);

    // From the message loop, not from here: a host that builds an editor only to ask about
    // it and deletes it at once starts no browser for it.
    juce::MessageManager::callAsync ([weakLink = link]
    {
        if (weakLink->owner != nullptr && ! weakLink->owner->helperStarted)
            weakLink->owner->startHelperOnceInAWindow();
    });
}

WebBrowserComponent::~WebBrowserComponent()
{
    for (auto* listener : options.getLifetimeListeners())
        listener->webViewDestructed (this);

    link->owner = nullptr;
    keepOrCloseHelper();
}

juce::String WebBrowserComponent::getResourceProviderRoot()
{
    return protocol::resourceRoot;
}

bool WebBrowserComponent::pageAboutToLoad (const juce::String&)
{
    return true;
}

void WebBrowserComponent::pageFinishedLoading (const juce::String&)
{
}

//==============================================================================
void WebBrowserComponent::goToURL (const juce::String& url)
{
    currentUrl = url;

    // A hidden browser that does not keep its page loads it when it is shown.
    if (! isVisible() && ! options.keepsPageLoadedWhenBrowserIsHidden())
    {
        pageUnloaded = true;
        return;
    }

    pageUnloaded = false;

    // A helper still to start loads the address as it starts.
    if (! helperStarted)
        return;

    trace::mark ("navigate");
    sendConfiguration();
    send (FrameWriter (MessageType::navigate).text (url.toStdString()).finish());
}

void WebBrowserComponent::reload()
{
    if (! failed)
        return;

    // A new link: late answers to the dead page must not reach the new one.
    link->owner = nullptr;
    link = std::make_shared<Link>();
    link->owner = this;

    failed = false;
    revealed = ! options.getRevealEvent().has_value();
    revealFallback.stopTimer();
    pageHasSpoken = false;
    reloadButton.setVisible (false);
    repaint();

    // Whatever ended the page's web process (a crash, the system short of memory) may
    // have ended the reserve's too, and its helper would then quit under the new page:
    // the reload starts a helper of its own.
    HelperPool::release();
    startHelper();
}

void WebBrowserComponent::evaluateJavascript (const juce::String& script, EvaluationCallback callback)
{
    if (failed)
    {
        if (callback != nullptr)
            juce::MessageManager::callAsync ([callback]
            {
                callback (EvaluationResult (EvaluationResult::Error { EvaluationResult::Error::Type::unknown,
                                                                      "The browser is not running" }));
            });

        return;
    }

    std::uint32_t id = 0;

    if (callback != nullptr)
    {
        if (++lastEvaluationId == 0)
            ++lastEvaluationId;

        id = lastEvaluationId;
        pendingEvaluations[id] = std::move (callback);
    }

    sendScript (script, 0, id);
}

void WebBrowserComponent::emitEventIfBrowserIsVisible (const juce::Identifier& eventId, const juce::var& object)
{
    if (isVisible())
        emitEventToPage (eventId, object);
}

void WebBrowserComponent::emitEventToPage (const juce::Identifier& eventId, const juce::var& object)
{
    sendScript (protocol::makeEmitScript (eventId.toString(), object), 0);
}

//==============================================================================
void WebBrowserComponent::paint (juce::Graphics& g)
{
    g.fillAll (options.getBackgroundColour());

    if (failed)
    {
        g.setColour (juce::Colours::lightgrey);
        g.setFont (15.0f);
        g.drawFittedText ("The editor's page cannot be shown.",
                          getLocalBounds().reduced (12).withTrimmedBottom (getHeight() / 2 - 12),
                          juce::Justification::centredBottom, 2);
    }
}

void WebBrowserComponent::resized()
{
    reloadButton.setBounds (getLocalBounds().withSizeKeepingCentre (96, 28).translated (0, 24));

    // An X window cannot be empty: a zero size would be a fatal error in the host. Until the
    // page is ready its window is mapped beside ours, out of sight, so that it lays out and
    // renders as if shown: revealing it only moves it in.
    if (embedding != nullptr)
    {
        const juce::Rectangle<int> area (juce::jmax (1, getWidth()), juce::jmax (1, getHeight()));
        embedding->setBounds (revealed ? area : area.withX (-area.getWidth() - coveredOffset));
    }

    // Off screen the embedding does not size the page's window; the page must still lay out
    // at the size it will be shown at.
    if (embedding != nullptr && embedding->getPeer() == nullptr)
    {
        const auto scale = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr
                             ? juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->scale : 1.0;
        xwindows::resizeWindow (embeddedWindow, juce::roundToInt (getWidth() * scale), juce::roundToInt (getHeight() * scale));
    }
}

void WebBrowserComponent::parentHierarchyChanged()
{
    // The window the view is in shows the page's colour before its first paint, rather than
    // black or whatever was on screen there.
    if (auto* peer = getPeer())
        xwindows::fillBackground ((unsigned long) peer->getNativeHandle(), options.getBackgroundColour());

    if (waitingForAWindow && getPeer() != nullptr)
    {
        waitingForAWindow = false;
        startHelper();
    }
}

void WebBrowserComponent::visibilityChanged()
{
    if (isVisible())
    {
        showEmbedding();

        if (pageUnloaded && currentUrl.isNotEmpty())
            goToURL (currentUrl);

        return;
    }

    // Hiding the embedding component alone would leave its window on screen;
    // taking it out of the hierarchy unmaps it.
    if (embedding != nullptr && embedding->getParentComponent() == this)
        removeChildComponent (embedding.get());

    if (! options.keepsPageLoadedWhenBrowserIsHidden() && ! pageUnloaded && currentUrl.isNotEmpty())
    {
        pageUnloaded = true;
        send (FrameWriter (MessageType::unloadPage).finish());
    }
}

//==============================================================================
HelperProcess::Callbacks WebBrowserComponent::makeCallbacks() const
{
    HelperProcess::Callbacks callbacks;

    callbacks.frameReceived = [weakLink = link] (wire::Frame frame)
    {
        if (weakLink->listening)
            juce::MessageManager::callAsync ([weakLink, frame = std::move (frame)]
            {
                if (weakLink->owner != nullptr)
                    weakLink->owner->handleFrame (frame);
            });
    };

    callbacks.closed = [weakLink = link]
    {
        if (weakLink->listening)
            juce::MessageManager::callAsync ([weakLink]
            {
                if (weakLink->owner != nullptr)
                    weakLink->owner->handleHelperGone();
            });
    };

    return callbacks;
}

// The helper started early is for the view a host shows, not for one it builds only to ask
// about and deletes before putting it in a window: such a view waits for a window first.
void WebBrowserComponent::startHelperOnceInAWindow()
{
    if (getPeer() == nullptr && options.keepsHelperWarm() && HelperPool::hasEarlyHelper())
        waitingForAWindow = true;
    else
        startHelper();
}

void WebBrowserComponent::startHelper()
{
    helperStarted = true;
    const auto executable = findHelperExecutable();
    const auto url = pageUnloaded ? juce::String() : currentUrl;
    const auto stamp = options.getPageStamp() != nullptr ? options.getPageStamp()() : juce::String();

    auto taken = options.keepsHelperWarm() ? HelperPool::take (executable, helperArguments(), url, stamp, makeCallbacks())
                                           : HelperPool::Taken { HelperProcess::start (executable, helperArguments(), makeCallbacks()) };
    helper = std::move (taken.helper);

    if (helper == nullptr)
    {
        failed = true;
        scriptsBeforeStart.clear();
        reloadButton.setVisible (true);
        repaint();
        return;
    }

    if (taken.pageKept)
    {
        takeOverPage (taken.window);
    }
    else
    {
        sendConfiguration();

        if (url.isNotEmpty())
        {
            trace::mark ("navigate");
            send (FrameWriter (MessageType::navigate).text (url.toStdString()).finish());
        }

        // A helper used before says no more which window it shows in.
        embedWindow (taken.window);
    }

    for (auto& frame : scriptsBeforeStart)
        send (std::move (frame));

    scriptsBeforeStart.clear();
}

// The page an earlier view left loaded, from the same address and state, is shown as it is:
// it only needs what it asked for at its start, and to say again that it is ready.
void WebBrowserComponent::takeOverPage (unsigned long window)
{
    embedWindow (window);

    for (auto* listener : options.getLifetimeListeners())
        listener->webViewTookOverPage (this);

    // Before it is revealed: what it shows as shown again (its menus closed) is what appears.
    sendScript (protocol::makePageShownAgainScript(), 0);

    if (const auto& revealEvent = options.getRevealEvent(); revealEvent.has_value() && ! revealed)
    {
        sendScript (protocol::makeEmitFromPageAfterNextFrameScript (revealEvent->toString()), 0);
        revealLaterIfThePageSaysNothing();
    }
}

void WebBrowserComponent::revealLaterIfThePageSaysNothing()
{
    revealFallback.waitedForATalkingPage = false;
    revealFallback.startTimer (silentPageRevealMs);
}

void WebBrowserComponent::revealFallbackDue()
{
    revealFallback.stopTimer();

    if (revealed)
        return;

    if (pageHasSpoken && ! revealFallback.waitedForATalkingPage)
    {
        revealFallback.waitedForATalkingPage = true;
        revealFallback.startTimer (talkingPageRevealMs - silentPageRevealMs);
        return;
    }

    reveal();
}

// The helper waits for the next view of the process, when the options ask for it, with its
// page still loaded: one that was on screen may be taken over as it is, one still starting is
// loaded anew. Otherwise the helper goes. The embedding goes first either way: the helper's
// window must not vanish while it is held.
void WebBrowserComponent::keepOrCloseHelper()
{
    const auto window = embeddedWindow;
    const auto keep = options.keepsHelperWarm() && ! failed && helper != nullptr && helper->isRunning() && window != 0;
    const auto whole = revealed && ! pageUnloaded && options.getPageStamp() != nullptr;

    releaseEmbedding();

    if (! keep)
    {
        closeHelper();
        return;
    }

    link->listening = false;
    HelperPool::keep (std::move (helper), window, whole ? currentUrl : juce::String(),
                      whole ? options.getPageStamp()() : juce::String(), findHelperExecutable(), helperArguments());
}

juce::StringArray WebBrowserComponent::helperArgumentsFor (juce::Colour background)
{
    return { "--background=#" + background.toDisplayString (false) };
}

juce::StringArray WebBrowserComponent::helperArguments() const
{
    return helperArgumentsFor (options.getBackgroundColour());
}

void WebBrowserComponent::sendConfiguration()
{
    const auto initialisationScript = options.isNativeIntegrationEnabled()
                                        ? protocol::makeInitialisationScript (options.buildInitialisationData())
                                        : juce::String();

    FrameWriter configure (MessageType::configure);
    configure.text (initialisationScript.toStdString());
    configure.u32 ((std::uint32_t) options.getUserScripts().size());

    for (const auto& script : options.getUserScripts())
        configure.text (script.toStdString());

    configure.text (options.getAllowedOrigin().value_or (juce::String()).toStdString());
    send (configure.finish());
}

void WebBrowserComponent::send (std::vector<std::uint8_t> frame)
{
    if (helper != nullptr)
        helper->send (std::move (frame));
}

void WebBrowserComponent::sendScript (const juce::String& script, std::uint32_t document, std::uint32_t evaluationId)
{
    auto frame = FrameWriter (MessageType::evaluate).u32 (evaluationId).u32 (document).text (script.toStdString()).finish();

    if (helperStarted)
        send (std::move (frame));
    else
        scriptsBeforeStart.push_back (std::move (frame));
}

void WebBrowserComponent::handleFrame (const wire::Frame& frame)
{
    FrameReader reader (frame);

    switch (frame.type)
    {
        case MessageType::ready:
        {
            const auto window = reader.u64();

            if (reader.ok())
            {
                trace::mark ("helper window");
                embedWindow ((unsigned long) window);
            }

            break;
        }

        case MessageType::pageMessage:
        {
            const auto document = reader.u32();
            const auto pageUrl = fromUtf8 (reader.text());
            const auto text = fromUtf8 (reader.text());

            if (reader.ok())
                handlePageMessage (document, pageUrl, text);

            break;
        }

        case MessageType::resourceRequest:
        {
            const auto id = reader.u32();
            const auto url = fromUtf8 (reader.text());

            if (reader.ok())
                answerResourceRequest (id, url);

            break;
        }

        case MessageType::navigationRequest:
        {
            const auto id = reader.u32();
            const auto url = fromUtf8 (reader.text());

            if (reader.ok())
                answerNavigationRequest (id, url);

            break;
        }

        case MessageType::evaluationResult:
        {
            const auto id = reader.u32();
            const auto ok = reader.u8() != 0;
            const auto text = fromUtf8 (reader.text());

            if (reader.ok())
                deliverEvaluationResult (id, ok, text);

            break;
        }

        case MessageType::pageLoaded:
        {
            const auto url = fromUtf8 (reader.text());

            if (! reader.ok())
                break;

            trace::mark ("page loaded");

            if (! revealed && url != blankAddress)
                revealLaterIfThePageSaysNothing();

            pageFinishedLoading (url);
            break;
        }

        case MessageType::configure:
        case MessageType::navigate:
        case MessageType::unloadPage:
        case MessageType::evaluate:
        case MessageType::resourceReply:
        case MessageType::navigationReply:
        case MessageType::quit:
        default:
            break;
    }
}

//==============================================================================
void WebBrowserComponent::embedWindow (unsigned long window)
{
    if (embedding != nullptr || window == 0)
        return;

    xerrors::watchWindow (window);
    embeddedWindow = window;
    embedding = std::make_unique<juce::XEmbedComponent> (window, true, false);

    // The page lays out at the size it will be shown at; while it is covered its window waits
    // beside the view, mapped, so that it draws as if shown (see resized).
    resized();

    if (isVisible())
        showEmbedding();
}

void WebBrowserComponent::showEmbedding()
{
    if (embedding != nullptr && embedding->getParentComponent() != this)
    {
        addAndMakeVisible (*embedding);
        resized();
        trace::mark ("shown");
    }
}

void WebBrowserComponent::reveal()
{
    if (revealed || failed)
        return;

    revealed = true;
    trace::mark ("page ready");
    resized();
}

void WebBrowserComponent::releaseEmbedding()
{
    if (embedding == nullptr)
        return;

    if (embedding->getParentComponent() == this)
        removeChildComponent (embedding.get());

    // Requests about a window that died with its helper fail; the filter takes their errors.
    embedding->removeClient();
    xerrors::sync();

    RetiredEmbeddings::retire (std::move (embedding), embeddedWindow);
    embeddedWindow = 0;
}

void WebBrowserComponent::closeHelper()
{
    link->listening = false;
    HelperProcess::closeInBackground (std::move (helper));
}

void WebBrowserComponent::handleHelperGone()
{
    releaseEmbedding();
    closeHelper();
    pendingEvaluations.clear();
    failed = true;
    reloadButton.setVisible (true);
    repaint();
}

//==============================================================================
void WebBrowserComponent::handlePageMessage (std::uint32_t document, const juce::String& pageUrl, const juce::String& text)
{
    if (! options.isNativeIntegrationEnabled())
        return;

    // Only pages from addresses the navigation guard let in may reach the plug-in.
    const auto origin = originOf (pageUrl);

    if (! origin.has_value() || ! trustedOrigins.contains (*origin))
        return;

    const auto message = protocol::parsePageMessage (text);

    if (! message.has_value())
        return;

    if (! pageHasSpoken)
        trace::mark ("page spoke");

    pageHasSpoken = true;

    if (message->eventId == protocol::invokeEventId)
    {
        invokeNativeFunction (document, message->payload);
        return;
    }

    if (const auto& revealEvent = options.getRevealEvent(); revealEvent.has_value() && message->eventId == revealEvent->toString())
        reveal();

    for (const auto& [eventId, listener] : options.getEventListeners())
        if (eventId.toString() == message->eventId && listener != nullptr)
            listener (message->payload);
}

void WebBrowserComponent::invokeNativeFunction (std::uint32_t document, const juce::var& payload)
{
    const auto invocation = protocol::parseInvocation (payload);

    if (! invocation.has_value())
        return;

    const auto& functions = options.getNativeFunctions();
    const auto found = std::find_if (functions.begin(), functions.end(),
                                     [&] (const auto& entry) { return entry.first.toString() == invocation->name; });

    if (found == functions.end() || found->second == nullptr)
        return;

    // Answers go to the document that asked, visible or not; a page loaded since never sees them.
    auto completion = [weakLink = link, document, promiseId = invocation->resultId] (juce::var result)
    {
        const auto script = protocol::makeEmitScript (protocol::completeEventId,
                                                      protocol::makeCompletion (promiseId, result));

        runOnMessageThread ([weakLink, document, script]
        {
            if (weakLink->owner != nullptr)
                weakLink->owner->sendScript (script, document);
        });
    };

    found->second (invocation->arguments, std::move (completion));
}

void WebBrowserComponent::answerResourceRequest (std::uint32_t id, const juce::String& url)
{
    trace::mark ("resource");
    std::optional<Resource> resource;

    if (const auto path = protocol::resourcePathFor (url); path.has_value() && options.getResourceProvider() != nullptr)
        resource = options.getResourceProvider() (*path);

    FrameWriter reply (MessageType::resourceReply);
    reply.u32 (id);

    if (resource.has_value())
        reply.u32 (200).text (resource->mimeType.toStdString()).block (resource->data.data(), resource->data.size());
    else
        reply.u32 (404).text ("").block (nullptr, 0);

    send (reply.finish());
}

void WebBrowserComponent::answerNavigationRequest (std::uint32_t id, const juce::String& url)
{
    const auto allowed = pageAboutToLoad (url);

    if (allowed)
        if (const auto origin = originOf (url))
            trustedOrigins.addIfNotAlreadyThere (*origin);

    send (FrameWriter (MessageType::navigationReply).u32 (id).u8 (allowed ? 1 : 0).finish());
}

void WebBrowserComponent::deliverEvaluationResult (std::uint32_t id, bool ok, const juce::String& text)
{
    const auto found = pendingEvaluations.find (id);

    if (found == pendingEvaluations.end())
        return;

    auto callback = std::move (found->second);
    pendingEvaluations.erase (found);

    if (callback == nullptr)
        return;

    if (! ok)
    {
        callback (EvaluationResult (EvaluationResult::Error { EvaluationResult::Error::Type::javascriptException, text }));
        return;
    }

    // The helper sends no text for undefined and for values JSON cannot hold.
    if (text.isEmpty())
    {
        callback (EvaluationResult (juce::var()));
        return;
    }

    if (const auto value = protocol::parseJsonValue (text))
        callback (EvaluationResult (*value));
    else
        callback (EvaluationResult (EvaluationResult::Error { EvaluationResult::Error::Type::unsupportedReturnType, text }));
}

} // namespace quill::web
