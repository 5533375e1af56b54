#pragma once

#include <juce_core/juce_core.h>

#include <optional>

// The page library's side of the bridge: what the page posts, what it expects
// back through window.__JUCE__.backend, and what it finds at document start.
namespace quill::web::protocol
{

/** The address under which the resource provider answers. */
inline constexpr const char* resourceRoot = "juce://juce.backend/";

/** The name the page posts under: window.webkit.messageHandlers.__juce__. */
inline constexpr const char* messageHandlerName = "__juce__";

inline constexpr const char* invokeEventId = "__juce__invoke";
inline constexpr const char* completeEventId = "__juce__complete";

/** The script that defines window.__JUCE__ before any page script runs: the
    initialisation data and the postMessage that the page library sends through. */
juce::String makeInitialisationScript (const juce::var& initialisationData);

/** A script that hands an event to the page's listeners. Both the identifier
    and the payload's JSON reach the page as JSON string literals. */
juce::String makeEmitScript (const juce::String& eventId, const juce::var& payload);

/** A script that has the page emit an event, with an empty payload, once it has drawn its
    next frame: what a page taken over as it is says in place of its own start-up's event. */
juce::String makeEmitFromPageAfterNextFrameScript (const juce::String& eventId);

/** Tells a page taken over as it was left that it is shown again, as a browser tells a page
    it brings back from its cache: a "pageshow" event whose persisted is true. */
juce::String makePageShownAgainScript();

/** The payload of "__juce__complete": {"promiseId", "result"}. */
juce::var makeCompletion (const juce::var& promiseId, const juce::var& result);

struct PageMessage
{
    juce::String eventId;
    juce::var payload;
};

/** A message the page posted: {"eventId": text, "payload": anything}. */
std::optional<PageMessage> parsePageMessage (const juce::String& text);

struct Invocation
{
    juce::String name;
    juce::Array<juce::var> arguments;
    juce::var resultId;
};

/** The payload of "__juce__invoke": {"name", "params", "resultId"}. */
std::optional<Invocation> parseInvocation (const juce::var& payload);

/** Any JSON value, primitives at the top included; nothing when the text is not JSON. */
std::optional<juce::var> parseJsonValue (const juce::String& text);

/** The path handed to the resource provider for an address under the root:
    everything after "juce://juce.backend", "/" for the root itself, query kept.
    Nothing for any other address. */
std::optional<juce::String> resourcePathFor (const juce::String& address);

} // namespace quill::web::protocol
