/*
 * Builds the JavaScript snippets the native side runs in the page, and parses the JSON that the
 * page posts back through the window.__JUCE__ bridge. Every dynamic value goes into a script
 * through toStrictJson as a JSON literal. Each parser returns nothing for any shape it does not
 * expect, rather than returning a partial result.
 */
#include "editor/web/BridgeProtocol.h"

#include "common/StrictJson.h"

namespace quill::web::protocol
{

namespace
{
    // Produces a JSON string literal, quotes included, ready to be pasted into script source.
    juce::String jsonString (const juce::String& text)
    {
        return toStrictJson (juce::var (text), true);
    }
}

juce::String makeInitialisationScript (const juce::var& initialisationData)
{
    juce::String script;
    // The function wrapper keeps data and handler out of the global scope, so only window.__JUCE__
    // is defined. postMessage closes over handler, which is looked up once, when the script runs.
    script
        << "(function () {\n"
        << "    var data = " << toStrictJson (initialisationData, true) << ";\n"
        << "    var handler = window.webkit.messageHandlers[" << jsonString (messageHandlerName) << "];\n"
        << "    window.__JUCE__ = {\n"
        << "        initialisationData: data,\n"
        << "        postMessage: function (message) { handler.postMessage (message); }\n"
        << "    };\n"
        << "})();\n";
    return script;
}

juce::String makeEmitScript (const juce::String& eventId, const juce::var& payload)
{
    juce::String script;
    // The payload is encoded twice: first to JSON text, then that text as a string literal, so
    // emitByBackend receives a string. The guard makes the script do nothing until the page
    // library has set backend. The trailing undefined makes undefined the script's result.
    script
        << "if (window.__JUCE__ !== undefined && window.__JUCE__.backend !== undefined)\n"
        << "    window.__JUCE__.backend.emitByBackend ("
        << jsonString (eventId) << ", " << jsonString (toStrictJson (payload, true)) << ");\n"
        << "undefined;\n";
    return script;
}

juce::String makeEmitFromPageAfterNextFrameScript (const juce::String& eventId)
{
    juce::String script;
    // Nesting two callbacks means the emit happens only after the next frame has actually been
    // painted.
    script
        << "requestAnimationFrame (() => requestAnimationFrame (() =>\n"
        << "    window.__JUCE__.backend.emitEvent (" << jsonString (eventId) << ", {})));\n"
        << "undefined;\n";
    return script;
}

juce::String makePageShownAgainScript()
{
    return "window.dispatchEvent (new PageTransitionEvent (\"pageshow\", { persisted: true }));\nundefined;\n";
}

juce::var makeCompletion (const juce::var& promiseId, const juce::var& result)
{
    auto object = std::make_unique<juce::DynamicObject>();
    object->setProperty ("promiseId", promiseId);
    object->setProperty ("result", result);
    return juce::var (object.release());
}

std::optional<PageMessage> parsePageMessage (const juce::String& text)
{
    juce::var parsed;

    // A parse failure or a non-object top level, such as an array or a number, gives nothing.
    if (juce::JSON::parse (text, parsed).failed() || ! parsed.isObject())
        return {};

    const auto eventId = parsed.getProperty ("eventId", {});

    // A missing payload becomes an undefined var rather than a refusal.
    if (! eventId.isString() || eventId.toString().isEmpty())
        return {};

    return PageMessage { eventId.toString(), parsed.getProperty ("payload", {}) };
}

std::optional<Invocation> parseInvocation (const juce::var& payload)
{
    if (! payload.isObject())
        return {};

    const auto name = payload.getProperty ("name", {});

    // resultId must be present but may have any type. Missing or non-array params leave the
    // arguments empty.
    if (! name.isString() || ! payload.hasProperty ("resultId"))
        return {};

    Invocation invocation { name.toString(), {}, payload.getProperty ("resultId", {}) };

    if (const auto* params = payload.getProperty ("params", {}).getArray())
        invocation.arguments = *params;

    return invocation;
}

std::optional<juce::var> parseJsonValue (const juce::String& text)
{
    // The framework's parser takes only objects and arrays at the top.
    juce::var wrapped;

    // The brackets let a bare value such as 42 parse. Text like "1,2" yields two elements and is
    // refused below.
    if (juce::JSON::parse ("[" + text + "]", wrapped).failed())
        return {};

    const auto* values = wrapped.getArray();

    if (values == nullptr || values->size() != 1)
        return {};

    return values->getReference (0);
}

std::optional<juce::String> resourcePathFor (const juce::String& address)
{
    const juce::String origin ("juce://juce.backend");

    if (! address.startsWith (origin))
        return {};

    auto path = address.substring (origin.length()).upToFirstOccurrenceOf ("#", false, false);

    if (path.isNotEmpty() && ! path.startsWithChar ('/') && ! path.startsWithChar ('?'))
        return {};

    if (! path.startsWithChar ('/'))
        path = "/" + path;

    return path;
}

} // namespace quill::web::protocol
