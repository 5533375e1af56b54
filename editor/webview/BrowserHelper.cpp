/*
 * Runs a WebKitGTK view inside a GtkPlug in a helper process and serves it to the plug-in over a
 * socket of framed messages. start builds an ephemeral context, the custom scheme, the script
 * bridge and the view, warms up the web process with about:blank, then reports the plug's window
 * id in a ready frame. socketReady decodes incoming frames and handleFrame dispatches them.
 * Resource loads, navigations and script messages go the other way as request frames, whose ids
 * key the pending maps until a reply frame settles them. Socket failure, a corrupt stream,
 * web-process death or plug destruction ends the GTK main loop through quit, which keeps an exit
 * code.
 */
#include "editor/webview/BrowserHelper.h"
#include "editor/web/StartTrace.h"

#include <glib-unix.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include <sys/socket.h>

namespace quill::webview
{

using web::wire::FrameReader;
using web::wire::FrameWriter;
using web::wire::MessageType;

namespace
{
    // Pages load from this scheme; resourceRequested forwards each of its URIs to the plug-in
    // rather than reading anything here.
    constexpr const char* resourceScheme = "juce";
    // The handler name the page posts to; the script-message-received signal connected in start
    // spells out the same name as its detail.
    constexpr const char* messageHandler = "__juce__";

    // Carries an evaluation's reply address through WebKit's callback; it is allocated in evaluate
    // and freed by the callback's unique_ptr.
    struct Evaluation
    {
        BrowserHelper* helper;
        std::uint32_t id;
    };

    // Copies a GLib-allocated string and frees it, turning null into an empty string; the pointer
    // passed in is not valid afterwards.
    std::string takeText (char* text)
    {
        std::string result (text != nullptr ? text : "");
        g_free (text);
        return result;
    }
}

BrowserHelper::BrowserHelper (int socketToUse, std::string backgroundToUse)
    : socket (socketToUse), background (std::move (backgroundToUse))
{
}

// Releases what the helper still holds: the socket watch, one reference per unanswered resource
// request, and one per undecided navigation, which is ignored first so WebKit is not left waiting.
BrowserHelper::~BrowserHelper()
{
    if (socketWatch != 0)
        g_source_remove (socketWatch);

    for (auto& [id, request] : pendingResources)
        g_object_unref (request);

    for (auto& [id, decision] : pendingNavigations)
    {
        webkit_policy_decision_ignore (decision);
        g_object_unref (decision);
    }
}

bool BrowserHelper::start()
{
    // Nothing of the browser may outlive the editor: no profile, cache or cookies on disk.
    context = webkit_web_context_new_ephemeral();
    // Registered on the context before any view exists, so the very first page can already load
    // from this scheme.
    webkit_web_context_register_uri_scheme (context, resourceScheme, resourceRequested, this, nullptr);

    // Module scripts are fetched in CORS mode, which a plain custom scheme refuses.
    auto* security = webkit_web_context_get_security_manager (context);
    webkit_security_manager_register_uri_scheme_as_secure (security, resourceScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled (security, resourceScheme);

    content = webkit_user_content_manager_new();
    g_signal_connect (content, "script-message-received::__juce__", G_CALLBACK (scriptMessageReceived), this);

    // If registration fails, start returns false before any view is built or any frame is sent.
    if (! webkit_user_content_manager_register_script_message_handler (content, messageHandler))
        return false;

    view = WEBKIT_WEB_VIEW (g_object_new (WEBKIT_TYPE_WEB_VIEW,
                                          "web-context", context,
                                          "user-content-manager", content,
                                          nullptr));

    auto* settings = webkit_web_view_get_settings (view);
    webkit_settings_set_enable_developer_extras (settings, FALSE);
    // Page console output goes to stdout only when QUILL_WEBVIEW_CONSOLE is set, whatever its
    // value.
    webkit_settings_set_enable_write_console_messages_to_stdout (settings, g_getenv ("QUILL_WEBVIEW_CONSOLE") != nullptr);

    // A panel of still pictures needs no GL compositor: drawn on the CPU the first frames
    // come hundreds of milliseconds sooner, and every redraw of the meters costs less.
    webkit_settings_set_hardware_acceleration_policy (settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    g_signal_connect (view, "decide-policy", G_CALLBACK (decidePolicy), this);
    g_signal_connect (view, "load-changed", G_CALLBACK (loadChanged), this);
    g_signal_connect (view, "load-failed", G_CALLBACK (loadFailed), this);
    g_signal_connect (view, "web-process-terminated", G_CALLBACK (webProcessTerminated), this);

    // gtk_plug_new (0) makes an unembedded plug; the plug-in embeds it by the window id sent in
    // the ready frame.
    plug = gtk_plug_new (0);
    gtk_container_add (GTK_CONTAINER (plug), GTK_WIDGET (view));
    g_signal_connect (plug, "destroy", G_CALLBACK (plugDestroyed), this);

    // A plug let go by its embedder asks to be closed; its page may be kept for the next
    // embedder, so it stays until the plug-in says quit.
    g_signal_connect (plug, "delete-event", G_CALLBACK (gtk_true), nullptr);
    // Painted before the plug is shown, so even its first frame has the background colour.
    paintBackground();
    gtk_widget_show_all (plug);

    // Loading the empty page starts the web process now, not when the plug-in navigates.
    blankPageRequested = true;
    // warmingUp lets loadChanged keep the end of this load from being reported to the plug-in as a
    // page.
    warmingUp = true;
    webkit_web_view_load_uri (view, "about:blank");

    // The watch starts only after the view exists, because navigate and evaluate frames use it;
    // G_IO_HUP and G_IO_ERR also wake socketReady, whose recv then returns 0 or fails.
    socketWatch = g_unix_fd_add (socket, (GIOCondition) (G_IO_IN | G_IO_HUP | G_IO_ERR), socketReady, this);

    // The draw hook is connected only while tracing is on.
    if (web::trace::traceFile() >= 0)
        g_signal_connect_after (view, "draw", G_CALLBACK (+[] (GtkWidget*, cairo_t*, gpointer) -> gboolean
        {
            web::trace::mark ("helper draw");
            return FALSE;
        }), nullptr);

    web::trace::mark ("helper view");
    // The ready frame carries the plug's X window id as a u64.
    send (FrameWriter (MessageType::ready).u64 ((std::uint64_t) gtk_plug_get_id (GTK_PLUG (plug))).finish());
    // If sending the ready frame failed, send has called quit, so the caller sees false here.
    return running;
}

void BrowserHelper::paintBackground()
{
    GdkRGBA colour;

    // Takes anything gdk_rgba_parse reads, such as "#202020" or "rgb(32,32,32)"; an empty or
    // unreadable string leaves the default colours.
    if (background.empty() || ! gdk_rgba_parse (&colour, background.c_str()))
        return;

    // Both the window and the view: the view paints its own background until the page's first frame.
    webkit_web_view_set_background_color (view, &colour);

    auto* css = gtk_css_provider_new();
    const auto rule = "window { background-color: " + background + "; }";

    if (gtk_css_provider_load_from_data (css, rule.c_str(), -1, nullptr))
        gtk_style_context_add_provider (gtk_widget_get_style_context (plug), GTK_STYLE_PROVIDER (css),
                                        GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);

    // The style context holds its own reference once the provider is added, so the local one is
    // dropped either way.
    g_object_unref (css);
}

//==============================================================================
gboolean BrowserHelper::socketReady (gint, GIOCondition, gpointer self)
{
    auto& helper = *static_cast<BrowserHelper*> (self);
    std::uint8_t buffer[65536];
    // Non-blocking, so a wakeup with nothing to read returns below instead of stalling the GTK
    // main loop.
    const auto received = ::recv (helper.socket, buffer, sizeof (buffer), MSG_DONTWAIT);

    if (received < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
        return G_SOURCE_CONTINUE;

    // 0 means the peer closed the socket; any other error is handled the same way.
    if (received <= 0)
    {
        // The plug-in has gone or let go of the helper.
        helper.socketWatch = 0;
        helper.quit (0);
        return G_SOURCE_REMOVE;
    }

    helper.decoder.feed (buffer, (std::size_t) received);

    // Decoding stops as soon as a frame has made the helper quit, leaving later frames unhandled.
    while (helper.running)
    {
        const auto frame = helper.decoder.next();

        if (! frame.has_value())
            break;

        helper.handleFrame (*frame);
    }

    if (helper.decoder.isCorrupt())
    {
        helper.socketWatch = 0;
        // Exit code 4 marks a stream the decoder could not make sense of.
        helper.quit (4);
        return G_SOURCE_REMOVE;
    }

    return G_SOURCE_CONTINUE;
}

void BrowserHelper::handleFrame (const Frame& frame)
{
    if (! running)
        return;

    switch (frame.type)
    {
        case MessageType::configure:        configure (frame); break;
        case MessageType::evaluate:         evaluate (frame); break;
        case MessageType::resourceReply:    answerResource (frame); break;
        case MessageType::navigationReply:  answerNavigation (frame); break;
        case MessageType::quit:             quit (0); break;

        case MessageType::navigate:
        {
            FrameReader reader (frame);
            const auto url = reader.text();

            // A frame whose URL cannot be read is dropped.
            if (reader.ok())
            {
                web::trace::mark ("helper navigate");
                webkit_web_view_load_uri (view, url.c_str());
            }

            break;
        }

        case MessageType::unloadPage:
            // Set first, so decidePolicy lets this one blank load through without asking the
            // plug-in.
            blankPageRequested = true;
            webkit_web_view_load_uri (view, "about:blank");
            break;

        // These types only flow from the helper to the plug-in; receiving one does nothing.
        case MessageType::ready:
        case MessageType::pageMessage:
        case MessageType::resourceRequest:
        case MessageType::navigationRequest:
        case MessageType::evaluationResult:
        case MessageType::pageLoaded:
        default:
            break;
    }
}

void BrowserHelper::send (const std::vector<std::uint8_t>& frame)
{
    std::size_t done = 0;

    while (running && done < frame.size())
    {
        // Loops because send may write only part of the frame; EINTR retries, while any other
        // failure or a zero-byte write quits with 0. MSG_NOSIGNAL makes a closed peer an error
        // return rather than SIGPIPE.
        const auto sent = ::send (socket, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);

        if (sent < 0 && errno == EINTR)
            continue;

        if (sent <= 0)
        {
            quit (0);
            return;
        }

        done += (std::size_t) sent;
    }
}

void BrowserHelper::quit (int code)
{
    // Only the first call counts: its code is kept and gtk_main_quit runs once, so a failed send
    // after quit (3) still leaves 3.
    if (! running)
        return;

    running = false;
    exitCode = code;
    gtk_main_quit();
}

//==============================================================================
void BrowserHelper::configure (const Frame& frame)
{
    FrameReader reader (frame);
    // The frame holds the first script, a u32 count, that many more scripts, then the allowed
    // origin; a count of 2 gives three scripts. The loop stops once the reader fails, and then the
    // whole frame is dropped.
    std::vector<std::string> scripts { reader.text() };

    for (auto count = reader.u32(); count > 0 && reader.ok(); --count)
        scripts.push_back (reader.text());

    const auto origin = reader.text();

    if (! reader.ok())
        return;

    // answerResource sends this origin as Access-Control-Allow-Origin on every later response.
    allowedOrigin = origin;

    // Each configuration replaces the one before: the plug-in sends fresh start-up data before every load.
    webkit_user_content_manager_remove_all_scripts (content);

    // The bridge's own script comes first, so that the others find window.__JUCE__.
    for (const auto& source : scripts)
    {
        if (source.empty())
            continue;

        // Injected into the top frame only, before the page's own scripts run, in documents loaded
        // from now on.
        auto* script = webkit_user_script_new (source.c_str(),
                                               WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                               nullptr, nullptr);
        webkit_user_content_manager_add_script (content, script);
        webkit_user_script_unref (script);
    }
}

void BrowserHelper::evaluate (const Frame& frame)
{
    FrameReader reader (frame);
    // The frame holds the id (0 asks for no reply), the target document (0 means whichever is
    // current) and the script.
    const auto id = reader.u32();
    const auto targetDocument = reader.u32();
    const auto script = reader.text();

    if (! reader.ok())
        return;

    // An answer meant for a page that has been replaced since must not reach the new one.
    if (targetDocument != 0 && targetDocument != document)
    {
        // For example, a script aimed at document 4 after document 5 has committed is not run;
        // with id 7, the plug-in gets result 7 with a failure byte and this text.
        if (id != 0)
            send (FrameWriter (MessageType::evaluationResult).u32 (id).u8 (0).text ("The page has changed").finish());

        return;
    }

    // No Evaluation is made for id 0; the callback then only frees the result and the error.
    auto* evaluation = id != 0 ? new Evaluation { this, id } : nullptr;

    webkit_web_view_evaluate_javascript (view, script.data(), (gssize) script.size(), nullptr, nullptr, nullptr,
                                         [] (GObject* source, GAsyncResult* result, gpointer data)
                                         {
                                             std::unique_ptr<Evaluation> pending (static_cast<Evaluation*> (data));
                                             GError* error = nullptr;
                                             auto* value = webkit_web_view_evaluate_javascript_finish (WEBKIT_WEB_VIEW (source), result, &error);

                                             if (pending == nullptr)
                                             {
                                                 if (value != nullptr)
                                                     g_object_unref (value);

                                                 g_clear_error (&error);
                                                 return;
                                             }

                                             // The reply holds the id, then byte 1 and the JSON
                                             // text, or byte 0 and the error message.
                                             FrameWriter answer (MessageType::evaluationResult);
                                             answer.u32 (pending->id);

                                             if (value != nullptr)
                                             {
                                                 // Undefined, functions and the like have no JSON: they go as no text.
                                                 const auto json = jsc_value_is_undefined (value) ? std::string()
                                                                                                  : takeText (jsc_value_to_json (value, 0));
                                                 answer.u8 (1).text (json);
                                                 g_object_unref (value);
                                             }
                                             else
                                             {
                                                 answer.u8 (0).text (error != nullptr ? error->message : "Unknown error");
                                                 g_clear_error (&error);
                                             }

                                             // Sends through the helper pointer carried in
                                             // Evaluation.
                                             pending->helper->send (answer.finish());
                                         },
                                         evaluation);
}

void BrowserHelper::answerResource (const Frame& frame)
{
    FrameReader reader (frame);
    // The frame holds the id, the HTTP status, the MIME type and the body; a reply whose id is not
    // pending is ignored.
    const auto id = reader.u32();
    const auto status = reader.u32();
    const auto mimeType = reader.text();
    auto data = reader.block();

    if (! reader.ok())
        return;

    const auto found = pendingResources.find (id);

    if (found == pendingResources.end())
        return;

    auto* request = found->second;
    // Erased before finishing, so each request is finished at most once.
    pendingResources.erase (found);

    const auto size = (gint64) data.size();
    auto* bytes = g_bytes_new (data.data(), data.size());
    auto* stream = g_memory_input_stream_new_from_bytes (bytes);
    auto* response = webkit_uri_scheme_response_new (stream, size);

    // 200 gets the reason "OK"; any other status, such as 404, gets "Not Found".
    webkit_uri_scheme_response_set_status (response, status, status == 200 ? "OK" : "Not Found");

    // The type decides how the browser reads the bytes; the header lets the page see it too.
    auto* headers = soup_message_headers_new (SOUP_MESSAGE_HEADERS_RESPONSE);

    if (! mimeType.empty())
    {
        webkit_uri_scheme_response_set_content_type (response, mimeType.c_str());
        soup_message_headers_append (headers, "Content-Type", mimeType.c_str());
    }

    if (! allowedOrigin.empty())
        soup_message_headers_append (headers, "Access-Control-Allow-Origin", allowedOrigin.c_str());

    webkit_uri_scheme_response_set_http_headers (response, headers);

    webkit_uri_scheme_request_finish_with_response (request, response);

    g_object_unref (response);
    g_object_unref (stream);
    g_bytes_unref (bytes);
    // Drops the references made here, and the one resourceRequested took on the request.
    g_object_unref (request);
}

void BrowserHelper::answerNavigation (const Frame& frame)
{
    FrameReader reader (frame);
    const auto id = reader.u32();
    // The frame holds the id and a byte that is nonzero to allow.
    const auto allow = reader.u8() != 0;

    if (! reader.ok())
        return;

    const auto found = pendingNavigations.find (id);

    if (found == pendingNavigations.end())
        return;

    auto* decision = found->second;
    pendingNavigations.erase (found);

    if (allow)
        webkit_policy_decision_use (decision);
    else
        webkit_policy_decision_ignore (decision);

    // Drops the reference decidePolicy took when it deferred this decision.
    g_object_unref (decision);
}

//==============================================================================
void BrowserHelper::resourceRequested (WebKitURISchemeRequest* request, gpointer self)
{
    auto& helper = *static_cast<BrowserHelper*> (self);
    // Resource and navigation ids share one counter, so an id never names an entry in both maps.
    const auto id = ++helper.lastRequestId;

    // The reference is held until answerResource or the destructor releases it.
    helper.pendingResources[id] = WEBKIT_URI_SCHEME_REQUEST (g_object_ref (request));
    helper.send (FrameWriter (MessageType::resourceRequest).u32 (id).text (webkit_uri_scheme_request_get_uri (request)).finish());
}

gboolean BrowserHelper::decidePolicy (WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer self)
{
    auto& helper = *static_cast<BrowserHelper*> (self);

    // Requests for new windows are refused outright.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    {
        webkit_policy_decision_ignore (decision);
        return TRUE;
    }

    // Other decisions, such as responses, get WebKit's default handling.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
        return FALSE;

    auto* action = webkit_navigation_policy_decision_get_navigation_action (WEBKIT_NAVIGATION_POLICY_DECISION (decision));
    const std::string url = webkit_uri_request_get_uri (webkit_navigation_action_get_request (action));

    // The blank page that stands in while the browser is hidden is the plug-in's own request.
    if (helper.blankPageRequested && url == "about:blank")
    {
        // Consumed once, so a later about:blank that the plug-in did not ask for goes through the
        // plug-in like any other navigation.
        helper.blankPageRequested = false;
        webkit_policy_decision_use (decision);
        return TRUE;
    }

    const auto id = ++helper.lastRequestId;
    helper.pendingNavigations[id] = WEBKIT_POLICY_DECISION (g_object_ref (decision));
    helper.send (FrameWriter (MessageType::navigationRequest).u32 (id).text (url).finish());
    // Returning TRUE while holding a reference leaves WebKit waiting until answerNavigation
    // decides.
    return TRUE;
}

void BrowserHelper::scriptMessageReceived (WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self)
{
    auto& helper = *static_cast<BrowserHelper*> (self);
    auto* value = webkit_javascript_result_get_js_value (result);

    // The page library posts JSON text; anything else is not a message of the bridge.
    if (! jsc_value_is_string (value))
        return;

    // The document number and address let the plug-in tell which page posted, matching the target
    // that evaluate checks.
    helper.send (FrameWriter (MessageType::pageMessage)
                     .u32 (helper.document)
                     .text (helper.documentUrl)
                     .text (takeText (jsc_value_to_string (value)))
                     .finish());
}

void BrowserHelper::loadChanged (WebKitWebView* webView, WebKitLoadEvent event, gpointer self)
{
    auto& helper = *static_cast<BrowserHelper*> (self);

    if (event == WEBKIT_LOAD_COMMITTED)
    {
        web::trace::mark ("helper committed");

        // 0 is kept for "any document" in evaluate, so when the counter wraps to 0 it is bumped
        // again to 1.
        if (++helper.document == 0)
            ++helper.document;

        // The address of the document that now posts, not of a navigation still pending.
        const auto* url = webkit_web_view_get_uri (webView);
        // scriptMessageReceived sends this address with each page message.
        helper.documentUrl = url != nullptr ? url : "";
    }
    else if (event == WEBKIT_LOAD_FINISHED)
    {
        // The empty page loaded to start the web process is nobody's page, and neither is
        // its end when the plug-in's first page cut it short.
        const auto* loaded = webkit_web_view_get_uri (webView);

        // Both cases end warm-up silently: the about:blank load finished, or loadFailed marked it
        // as cut short by the plug-in's first page.
        if (helper.warmingUp && (helper.warmUpCut || (loaded != nullptr && std::string (loaded) == "about:blank")))
        {
            helper.warmingUp = helper.warmUpCut = false;
            return;
        }

        // Every other finished load is reported, including the blank page an unloadPage frame
        // asked for.
        helper.warmingUp = false;
        web::trace::mark ("helper loaded");

        const auto* url = webkit_web_view_get_uri (webView);
        helper.send (FrameWriter (MessageType::pageLoaded).text (url != nullptr ? url : "").finish());
    }
}

gboolean BrowserHelper::loadFailed (WebKitWebView*, WebKitLoadEvent, gchar* failingUri, GError*, gpointer self)
{
    auto& helper = *static_cast<BrowserHelper*> (self);

    // The cut is noted here; the finished event that follows it is the one loadChanged swallows.
    if (helper.warmingUp && failingUri != nullptr && std::string (failingUri) == "about:blank")
        helper.warmUpCut = true;

    // FALSE lets WebKit's default handling of the failure run as well.
    return FALSE;
}

gboolean BrowserHelper::webProcessTerminated (WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self)
{
    // A page without its web process shows nothing; the plug-in shows its fallback instead.
    static_cast<BrowserHelper*> (self)->quit (3);
    // Exit code 3 marks a dead web process; TRUE stops further handlers of the signal.
    return TRUE;
}

void BrowserHelper::plugDestroyed (GtkWidget*, gpointer self)
{
    auto& helper = *static_cast<BrowserHelper*> (self);
    // The widgets are gone, so the pointers are cleared before quitting with 0.
    helper.plug = nullptr;
    helper.view = nullptr;
    helper.quit (0);
}

} // namespace quill::webview
