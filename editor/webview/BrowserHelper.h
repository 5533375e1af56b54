#pragma once

#include "editor/web/Framing.h"

#include <gtk/gtk.h>
#include <gtk/gtkx.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace quill::webview
{

/** One web view in a GtkPlug, run for the plug-in at the other end of a socket:
    it serves "juce:" addresses through the plug-in, asks the plug-in before each
    navigation, forwards the page's messages and runs the scripts it is sent. */
class BrowserHelper
{
public:
    /** background: "#rrggbb", what the window and the view show before the page paints. */
    BrowserHelper (int socket, std::string background);
    ~BrowserHelper();

    /** Creates the view and the plug, and tells the plug-in which window to embed. */
    bool start();

    int getExitCode() const noexcept    { return exitCode; }

private:
    using Frame = web::wire::Frame;

    static gboolean socketReady (gint fd, GIOCondition condition, gpointer self);
    void handleFrame (const Frame& frame);
    void send (const std::vector<std::uint8_t>& frame);
    void quit (int code);

    void configure (const Frame& frame);
    void evaluate (const Frame& frame);
    void answerResource (const Frame& frame);
    void answerNavigation (const Frame& frame);

    static void resourceRequested (WebKitURISchemeRequest* request, gpointer self);
    static gboolean decidePolicy (WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer self);
    static void scriptMessageReceived (WebKitUserContentManager*, WebKitJavascriptResult*, gpointer self);
    static void loadChanged (WebKitWebView*, WebKitLoadEvent, gpointer self);
    static gboolean loadFailed (WebKitWebView*, WebKitLoadEvent, gchar* failingUri, GError*, gpointer self);
    static gboolean webProcessTerminated (WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);
    static void plugDestroyed (GtkWidget*, gpointer self);

    void paintBackground();

    const int socket;
    const std::string background;
    web::wire::FrameDecoder decoder;
    guint socketWatch = 0;
    bool running = true;
    int exitCode = 0;

    WebKitWebContext* context = nullptr;
    WebKitUserContentManager* content = nullptr;
    WebKitWebView* view = nullptr;
    GtkWidget* plug = nullptr;

    std::map<std::uint32_t, WebKitURISchemeRequest*> pendingResources;
    std::map<std::uint32_t, WebKitPolicyDecision*> pendingNavigations;
    std::uint32_t lastRequestId = 0;
    std::uint32_t document = 0;
    std::string documentUrl;
    bool blankPageRequested = false;
    bool warmingUp = false, warmUpCut = false;
    std::string allowedOrigin;
};

} // namespace quill::webview
