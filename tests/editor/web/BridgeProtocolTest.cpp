/*
 * Checks the text side of the page bridge with no browser or message loop: building the emit and
 * initialisation scripts and completion objects, and parsing page messages, invocations, resource
 * addresses and evaluation results. Each test hands one protocol function some input and checks
 * its output, often by reading the generated script back with the framework's JSON parser. The
 * emit and initialisation checks cut the script at fixed markers ("emitByBackend (" to the last
 * ");", and "var data = " to the first ";\n"). If the protocol changes those shapes, the
 * extraction here must change with it.
 */
#include "editor/web/BridgeProtocol.h"
#include "editor/web/WebBrowserOptions.h"
#include "common/StrictJson.h"

#include <gtest/gtest.h>

using namespace quill::web;

namespace
{
    // Text that is hard to carry: quotes, backslashes, line ends, U+0007, a line
    // separator that ends old JavaScript strings, and a script breakout.
    juce::String awkwardText()
    {
        // CharPointer_UTF8 makes the bytes decode as UTF-8, so the separator is one character. The
        // trailing quote, parenthesis and semicolon would close the emit call early if the text
        // reached the script unescaped.
        return juce::String (juce::CharPointer_UTF8 ("q\" b\\ n\n r\r a\x07 ls\xe2\x80\xa8 \");alert(1);//"));
    }

    // A single four-byte UTF-8 sequence, one code point above U+FFFF, which JavaScript stores as a
    // surrogate pair.
    const juce::String emoji (juce::CharPointer_UTF8 ("\xf0\x9f\x98\x80"));

    // The two arguments of the emitByBackend call in a script, as the JSON array they form.
    juce::var emitArguments (const juce::String& script)
    {
        // The end marker is the last ");" because the escaped awkward text still holds ");" inside
        // its string literal. Cutting at the first one would split the argument list there.
        const auto arguments = script.fromFirstOccurrenceOf ("emitByBackend (", false, false)
                                     .upToLastOccurrenceOf (");", false, false);
        // Bracketing the comma-separated arguments lets the parser read them as one array. If
        // either argument were not a valid JSON literal, the parse would fail or give a different
        // size.
        return juce::JSON::parse ("[" + arguments + "]");
    }
}

TEST (BridgeProtocol, emitScriptCarriesTheEventAndPayloadOnlyAsJsonStrings)
{
    auto payload = std::make_unique<juce::DynamicObject>();
    payload->setProperty ("text", awkwardText());
    // An undefined property tests that the payload never carries JavaScript's bare undefined,
    // which JSON has no form for.
    payload->setProperty ("missing", juce::var::undefined());
    const juce::var payloadVar (payload.release());

    // The same awkward text serves as both the event identifier and a payload value, so both
    // escaping paths run.
    const auto script = protocol::makeEmitScript (awkwardText(), payloadVar);

    // Everything outside printable ASCII is escaped, so no character can end a literal early.
    for (auto p = script.getCharPointer(); ! p.isEmpty();)
    {
        // getAndAdvance yields whole code points, so any multi-byte character appears as one value
        // above 126 and fails. A raw newline is let through here; the round trip below shows that
        // the text's own newline was escaped, since a raw one would break the JSON string.
        const auto c = p.getAndAdvance();
        EXPECT_TRUE (c == '\n' || (c >= 32 && c < 127)) << (int) c;
    }

    // The second argument is the payload as a JSON string, not an object, so it is taken as text
    // and parsed a second time further down.
    const auto arguments = emitArguments (script);
    ASSERT_EQ (arguments.size(), 2);
    EXPECT_EQ (arguments[0].toString(), awkwardText());

    const auto json = arguments[1].toString();
    EXPECT_FALSE (json.contains ("\\a"));
    EXPECT_FALSE (json.contains ("undefined"));

    const auto parsed = juce::JSON::parse (json);
    EXPECT_EQ (parsed["text"].toString(), awkwardText());
    // Whether the undefined property was written as null or dropped, operator[] on the parsed
    // object gives a void var.
    EXPECT_TRUE (parsed["missing"].isVoid());

    // Beyond the BMP: a surrogate pair, escaped once in the identifier and twice in the payload.
    // (The framework's own parser cannot read pairs back, but every browser does.)
    auto emojiPayload = std::make_unique<juce::DynamicObject>();
    emojiPayload->setProperty ("text", emoji);
    const auto emojiScript = protocol::makeEmitScript (emoji, juce::var (emojiPayload.release()));
    // The identifier's pair is escaped once. The payload's JSON escapes it, and embedding that
    // JSON as a string literal then doubles every backslash and escapes its quotes. The expected
    // text also fixes the payload's ": " spacing.
    EXPECT_TRUE (emojiScript.contains (R"(emitByBackend ("\ud83d\ude00", "{\"text\": \"\\ud83d\\ude00\"}"))"))
        << emojiScript;
}

TEST (BridgeProtocol, completionAnswersVoidAndNonFiniteResultsAsNull)
{
    // An empty var and infinity both come out as null, since neither has a JSON number or value.
    // The key order promiseId then result is part of the expected text.
    EXPECT_EQ (quill::toStrictJson (protocol::makeCompletion (3, {}), true), "{\"promiseId\": 3, \"result\": null}");
    EXPECT_EQ (quill::toStrictJson (protocol::makeCompletion (4, std::numeric_limits<double>::infinity()), true),
               "{\"promiseId\": 4, \"result\": null}");
}

TEST (BridgeProtocol, initialisationDataListsEverythingThePageLibraryIterates)
{
    // "undo" is registered twice and must appear once, at its first position. Values given twice
    // for one initialisation key collect into an array in order, and a key given once still
    // becomes a one-element array.
    const auto options = WebBrowserOptions()
                             .withNativeIntegrationEnabled()
                             .withNativeFunction ("undo", [] (auto&, auto complete) { complete ({}); })
                             .withNativeFunction ("presets", [] (auto&, auto complete) { complete ({}); })
                             .withNativeFunction ("undo", [] (auto&, auto complete) { complete (1); })
                             .withInitialisationData ("__juce__sliders", "low")
                             .withInitialisationData ("__juce__sliders", "mid")
                             .withInitialisationData ("custom", 42);

    const auto data = options.buildInitialisationData();

    // This expected value holds only when the tests run on Linux.
    EXPECT_EQ (quill::toStrictJson (data["__juce__platform"], true), "[\"linux\"]");
    EXPECT_EQ (quill::toStrictJson (data["__juce__functions"], true), "[\"undo\", \"presets\"]");
    EXPECT_EQ (quill::toStrictJson (data["__juce__sliders"], true), "[\"low\", \"mid\"]");
    // Lists with nothing registered are expected as empty arrays, not absent keys.
    EXPECT_EQ (quill::toStrictJson (data["__juce__toggles"], true), "[]");
    EXPECT_EQ (quill::toStrictJson (data["__juce__comboBoxes"], true), "[]");
    EXPECT_EQ (quill::toStrictJson (data["__juce__registeredGlobalEventIds"], true), "[]");
    EXPECT_EQ (quill::toStrictJson (data["custom"], true), "[42]");

    // The script embeds the same data as one JSON literal.
    const auto script = protocol::makeInitialisationScript (data);
    // The literal runs from "var data = " to the first ";\n". Re-serialising both sides makes the
    // comparison ignore layout.
    const auto literal = script.fromFirstOccurrenceOf ("var data = ", false, false).upToFirstOccurrenceOf (";\n", false, false);
    EXPECT_EQ (quill::toStrictJson (juce::JSON::parse (literal), true), quill::toStrictJson (data, true));
    // The script must post to the WebKit message handler named "__juce__".
    EXPECT_TRUE (script.contains ("window.webkit.messageHandlers[\"__juce__\"]"));
}

TEST (BridgeProtocol, pageMessagesMustBeEventObjects)
{
    struct Case { const char* text; bool accepted; };

    // Accepted messages have a non-empty string eventId, and the payload may be left out. Empty,
    // numeric or missing ids, a top-level array, non-JSON text and empty input are all refused.
    for (auto c : { Case { R"({"eventId":"__juce__invoke","payload":{"name":"undo"}})", true },
                    Case { R"({"eventId":"levels"})", true },
                    Case { R"({"eventId":"","payload":1})", false },
                    Case { R"({"eventId":5,"payload":1})", false },
                    Case { R"({"payload":1})", false },
                    Case { R"(["eventId","x"])", false },
                    Case { "not json", false },
                    Case { "", false } })
        EXPECT_EQ (protocol::parsePageMessage (c.text).has_value(), c.accepted) << c.text;

    const auto message = protocol::parsePageMessage (R"({"eventId":"x","payload":{"a":[1,2]}})");
    ASSERT_TRUE (message.has_value());
    EXPECT_EQ (message->eventId, "x");
    // The payload stays a parsed var, so nested arrays keep their elements.
    EXPECT_EQ (message->payload["a"].size(), 2);
}

TEST (BridgeProtocol, invocationsNeedANameAndAResultId)
{
    // parseInvocation takes a parsed var, not text, so the lambda parses first.
    const auto parse = [] (const char* json) { return protocol::parseInvocation (juce::JSON::parse (json)); };

    const auto full = parse (R"({"name":"loadPreset","params":["factory","Warm"],"resultId":7})");
    ASSERT_TRUE (full.has_value());
    EXPECT_EQ (full->name, "loadPreset");
    EXPECT_EQ (full->arguments.size(), 2);
    EXPECT_EQ (full->arguments[1].toString(), "Warm");
    EXPECT_EQ ((int) full->resultId, 7);

    // A resultId of 0 is accepted, so zero is a valid id, not a sign of absence.
    const auto withoutParams = parse (R"({"name":"undo","resultId":0})");
    ASSERT_TRUE (withoutParams.has_value());
    EXPECT_TRUE (withoutParams->arguments.isEmpty());

    // Params that are not an array give empty arguments instead of refusing the call.
    const auto paramsNotAList = parse (R"({"name":"undo","params":"x","resultId":1})");
    ASSERT_TRUE (paramsNotAList.has_value());
    EXPECT_TRUE (paramsNotAList->arguments.isEmpty());

    // A missing name or a missing resultId refuses the call, and so does a value that is not an
    // object.
    EXPECT_FALSE (parse (R"({"params":[],"resultId":1})").has_value());
    EXPECT_FALSE (parse (R"({"name":"undo","params":[]})").has_value());
    EXPECT_FALSE (protocol::parseInvocation ("undo").has_value());
}

TEST (BridgeProtocol, resourcePathIsWhatFollowsTheRootsHost)
{
    struct Case { const char* address; const char* path; };

    // The host must match exactly: a longer host, a suffix, a port, another host or another scheme
    // all give no path. A missing slash becomes "/", a query is kept, and a fragment is dropped.
    for (auto c : { Case { "juce://juce.backend/", "/" },
                    Case { "juce://juce.backend", "/" },
                    Case { "juce://juce.backend/?x=1", "/?x=1" },
                    Case { "juce://juce.backend?x=1", "/?x=1" },
                    Case { "juce://juce.backend/quill/quill.js?v=3", "/quill/quill.js?v=3" },
                    Case { "juce://juce.backend/index.html#top", "/index.html" },
                    Case { "juce://juce.backend.evil/index.html", nullptr },
                    Case { "juce://juce.backendx/", nullptr },
                    Case { "juce://juce.backend:8080/", nullptr },
                    Case { "juce://other/index.html", nullptr },
                    Case { "http://juce.backend/index.html", nullptr } })
    {
        const auto path = protocol::resourcePathFor (c.address);

        // A null expected path marks an address that must be refused.
        if (c.path == nullptr)
            EXPECT_FALSE (path.has_value()) << c.address;
        else
            EXPECT_EQ (path.value_or ("<none>"), juce::String (c.path)) << c.address;
    }
}

TEST (BridgeProtocol, evaluationResultsParseAsAnyJsonValue)
{
    // Each fallback differs from the expected value, so a wrong nullopt shows up as a failure.
    EXPECT_EQ ((int) protocol::parseJsonValue ("42").value_or (0), 42);
    EXPECT_EQ (protocol::parseJsonValue ("\"a\\nb\"").value_or ("").toString(), "a\nb");
    // null parses to a present but void value; the fallback 1 would show if it were refused.
    EXPECT_TRUE (protocol::parseJsonValue ("null").value_or (1).isVoid());
    EXPECT_EQ (protocol::parseJsonValue ("{\"k\":[1]}").value_or (juce::var())["k"].size(), 1);
    // Text must hold exactly one value; trailing content, empty input and a truncated object are
    // refused.
    EXPECT_FALSE (protocol::parseJsonValue ("1,2").has_value());
    EXPECT_FALSE (protocol::parseJsonValue ("").has_value());
    EXPECT_FALSE (protocol::parseJsonValue ("{").has_value());
}
