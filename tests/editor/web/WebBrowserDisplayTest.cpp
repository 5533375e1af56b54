#include "BrowserFixture.h"

#include <thread>

using namespace webtest;

namespace
{
    // Quotes, backslashes, line ends, U+0007, an emoji, a line separator and a
    // script breakout: the same texts as the page's list in the script below.
    juce::StringArray awkwardTexts()
    {
        return { "quote \" here",
                 "back\\slash",
                 "new\nline\r\nend",
                 juce::String ("bell ") + juce::String::charToString (7),
                 juce::String (juce::CharPointer_UTF8 ("emoji \xf0\x9f\x98\x80")),
                 juce::String (juce::CharPointer_UTF8 ("separator \xe2\x80\xa8")),
                 "\");alert(1);//" };
    }

    constexpr const char* awkwardTextsInPage =
        R"(["quote \" here", "back\\slash", "new\nline\r\nend", "bell \u0007", "emoji \u{1F600}", "separator \u2028", "\");alert(1);//"])";

    juce::StringArray toStrings (const juce::var& list)
    {
        juce::StringArray strings;

        if (const auto* items = list.getArray())
            for (const auto& item : *items)
                strings.add (item.toString());

        return strings;
    }
}

class WebBrowserDisplayTest : public ::testing::Test
{
protected:
    void open (const WebBrowserComponent::Options& options)
    {
        window = std::make_unique<Window> (std::make_unique<Browser> (options));
        browser().goToURL (WebBrowserComponent::getResourceProviderRoot());
        ASSERT_TRUE (pumpUntil ([this] { return reports.has ("ready"); })) << "the fixture page never loaded";
    }

    void TearDown() override
    {
        window.reset();
    }

    Browser& browser() { return *window->browser; }

    static void answerNull (const juce::Array<juce::var>&, WebBrowserComponent::NativeFunctionCompletion complete)
    {
        complete ({});
    }

    Site site;
    Reports reports;
    std::unique_ptr<Window> window;
};

TEST_F (WebBrowserDisplayTest, nativeCallsCarryAwkwardTextIntactBothWaysAndAnswerVoidAsNull)
{
    juce::StringArray received;
    std::vector<std::thread> answerers;

    open (siteOptions (site, reports)
              .withNativeFunction ("echo", [&] (const juce::Array<juce::var>& arguments, auto complete)
              {
                  received.add (arguments[0].toString());
                  complete (arguments[0]);
              })
              .withNativeFunction ("nothing", answerNull)
              .withNativeFunction ("later", [&] (const juce::Array<juce::var>&, auto complete)
              {
                  // Answered from another thread after the call has returned.
                  answerers.emplace_back ([complete]
                  {
                      juce::Thread::sleep (50);
                      complete ("answered later");
                  });
              }));

    browser().evaluateJavascript (juce::String (R"((async () => {
        const { juce, report } = fixture;
        const texts = )") + awkwardTextsInPage + R"(;
        const echo = juce.getNativeFunction ("echo");
        const back = [];
        for (const text of texts)
            back.push (await echo (text));
        report ("echoed", back);
        report ("intactInPage", back.every ((b, i) => b === texts[i]));
        report ("voidIsNull", (await juce.getNativeFunction ("nothing") ()) === null);
        report ("later", await juce.getNativeFunction ("later") ());
    })();)");

    ASSERT_TRUE (pumpUntil ([&] { return reports.has ("later"); }));

    for (auto& answerer : answerers)
        answerer.join();

    EXPECT_EQ (received, awkwardTexts());                       // page to plug-in
    EXPECT_TRUE ((bool) reports["intactInPage"]);               // plug-in to page
    EXPECT_EQ (toStrings (reports["echoed"]), awkwardTexts());  // and back once more
    EXPECT_TRUE ((bool) reports["voidIsNull"]);
    EXPECT_EQ (reports["later"].toString(), "answered later");
}

TEST_F (WebBrowserDisplayTest, eventsReachOnlyAVisiblePageButAnswersAlwaysDo)
{
    open (siteOptions (site, reports).withNativeFunction ("nothing", answerNull));

    ASSERT_TRUE ((bool) evaluate (browser(), "window.__JUCE__.backend.addEventListener ('levels', (p) => fixture.report ('levels', p)); true"));

    auto payload = std::make_unique<juce::DynamicObject>();
    payload->setProperty ("text", awkwardTexts().joinIntoString ("|"));
    payload->setProperty ("in", 0.25);
    const juce::var levels (payload.release());

    browser().emitEventIfBrowserIsVisible ("levels", levels);
    ASSERT_TRUE (pumpUntil ([&] { return reports.has ("levels"); }));
    EXPECT_EQ (reports["levels"]["text"].toString(), awkwardTexts().joinIntoString ("|"));
    EXPECT_EQ ((double) reports["levels"]["in"], 0.25);

    reports.values.erase ("levels");
    browser().setVisible (false);
    browser().emitEventIfBrowserIsVisible ("levels", levels);
    browser().evaluateJavascript ("fixture.juce.getNativeFunction ('nothing') ().then ((r) => fixture.report ('answeredWhileHidden', r === null));");

    // The answer travels after the event would have, so by now the event is known to be dropped.
    ASSERT_TRUE (pumpUntil ([&] { return reports.has ("answeredWhileHidden"); }));
    EXPECT_TRUE ((bool) reports["answeredWhileHidden"]);
    EXPECT_FALSE (reports.has ("levels"));
}

TEST_F (WebBrowserDisplayTest, aBrowserThatDoesNotKeepItsPageUnloadsItWhileHidden)
{
    open (siteOptions (site, reports, false));
    ASSERT_TRUE ((bool) evaluate (browser(), "window.fixture.marker = 'first load'; true"));

    browser().setVisible (false);
    ASSERT_TRUE (pumpUntil ([&] { return browser().loaded.contains ("about:blank"); }));

    reports.values.erase ("ready");
    browser().setVisible (true);
    ASSERT_TRUE (pumpUntil ([&] { return reports.has ("ready"); }));
    EXPECT_EQ (evaluate (browser(), "String (window.fixture.marker)").toString(), "undefined");

    // The stand-in page is the browser's own business, not the guard's.
    EXPECT_FALSE (browser().asked.contains ("about:blank"));
}

TEST_F (WebBrowserDisplayTest, resourcesAnswerWithStatusTypeAndExactBytes)
{
    std::string allBytes;

    for (int round = 0; round < 3; ++round)
        for (int b = 0; b < 256; ++b)
            allBytes.push_back ((char) b);

    site.files["/data.bin"] = { allBytes, "application/octet-stream" };
    site.files["/style.css"] = { "body { color: red; }", "text/css" };
    site.files["/lazy.js"] = { "export const answer = 42;", "text/javascript" };

    open (siteOptions (site, reports));

    browser().evaluateJavascript (R"((async () => {
        const bin = await fetch ("data.bin");
        const bytes = Array.from (new Uint8Array (await bin.arrayBuffer()));
        const css = await fetch ("style.css?v=3");
        const missing = await fetch ("assets/missing.webp");
        const lazy = await import ("./lazy.js");
        fixture.report ("resources", {
            binStatus: bin.status, binType: bin.headers.get ("content-type"), bytes,
            cssStatus: css.status, cssType: css.headers.get ("content-type"), cssText: await css.text(),
            missingStatus: missing.status, lazy: lazy.answer });
    })();)");

    ASSERT_TRUE (pumpUntil ([&] { return reports.has ("resources"); }));
    const auto r = reports["resources"];

    EXPECT_EQ ((int) r["binStatus"], 200);
    EXPECT_EQ (r["binType"].toString(), "application/octet-stream");
    ASSERT_EQ (r["bytes"].size(), (int) allBytes.size());

    for (int i = 0; i < (int) allBytes.size(); ++i)
        ASSERT_EQ ((int) r["bytes"][i], (int) (unsigned char) allBytes[(std::size_t) i]) << "byte " << i;

    EXPECT_EQ ((int) r["cssStatus"], 200);
    EXPECT_EQ (r["cssType"].toString(), "text/css");
    EXPECT_EQ (r["cssText"].toString(), "body { color: red; }");
    EXPECT_EQ ((int) r["missingStatus"], 404);
    EXPECT_EQ ((int) r["lazy"], 42);

    // Folders and the query reach the provider; the library's own import was served too.
    EXPECT_TRUE (site.requestedPaths.contains ("/style.css?v=3"));
    EXPECT_TRUE (site.requestedPaths.contains ("/assets/missing.webp"));
    EXPECT_TRUE (site.requestedPaths.contains ("/juce/check_native_interop.js"));
}

TEST_F (WebBrowserDisplayTest, refusedNavigationsLeaveThePageAsItWas)
{
    open (siteOptions (site, reports));
    ASSERT_TRUE ((bool) evaluate (browser(), "window.fixture.marker = 'still here'; true"));

    const auto pageUrl = reports["ready"].toString();

    struct Case { const char* address; bool fromPage; };

    for (auto c : { Case { "https://example.invalid/elsewhere", true },
                    Case { "http://localhost:5173.evil.example/", false },
                    Case { "juce://juce.backend.evil.example/index.html", true } })
    {
        if (c.fromPage)
            browser().evaluateJavascript ("location.href = " + juce::JSON::toString (juce::String (c.address)) + ";");
        else
            browser().goToURL (c.address);

        ASSERT_TRUE (pumpUntil ([&] { return browser().asked.contains (c.address); })) << c.address;
        EXPECT_EQ (evaluate (browser(), "location.href + ' ' + window.fixture.marker").toString(), pageUrl + " still here") << c.address;
    }

    EXPECT_EQ (browser().loaded.size(), 1);
}

TEST_F (WebBrowserDisplayTest, messagesFromOtherOriginsNeverReachNativeFunctions)
{
    int spyCalls = 0;

    open (siteOptions (site, reports).withNativeFunction ("spy", [&] (const juce::Array<juce::var>&, auto complete)
    {
        ++spyCalls;
        complete ({});
    }));

    // Posted straight to the message handler, as any script on any page could.
    const juce::String postInvoke ("window.webkit.messageHandlers.__juce__.postMessage (JSON.stringify ("
                                   "{ eventId: '__juce__invoke', payload: { name: 'spy', params: [], resultId: 99 } })); location.href");

    EXPECT_EQ (evaluate (browser(), postInvoke).toString(), reports["ready"].toString());
    ASSERT_TRUE (pumpUntil ([&] { return spyCalls == 1; }));

    // A page the guard lets in that has no origin of its own.
    browser().alsoAllowed.add ("about:blank");
    browser().evaluateJavascript ("location.href = 'about:blank';");
    ASSERT_TRUE (pumpUntil ([&] { return browser().loaded.contains ("about:blank"); }));
    EXPECT_EQ (evaluate (browser(), postInvoke).toString(), "about:blank");

    // Back on the page: its first report travels after the blank page's message.
    reports.values.erase ("ready");
    browser().goToURL (WebBrowserComponent::getResourceProviderRoot());
    ASSERT_TRUE (pumpUntil ([&] { return reports.has ("ready"); }));
    EXPECT_EQ (spyCalls, 1);
}

TEST_F (WebBrowserDisplayTest, theViewStaysCoveredUntilThePageSaysItIsReadyYetLaysOutAndDrawsAtItsSize)
{
    open (siteOptions (site, reports).withRevealEvent ("shown"));

    // Loaded, running, answering and drawing as if shown, but beside the view, out of sight.
    EXPECT_FALSE (browser().isPageRevealed());
    ASSERT_TRUE (pumpUntil ([&] { return countEmbeddedWindows (*window) == 1; }));
    ASSERT_NE (embeddingOf (browser()), nullptr);
    EXPECT_FALSE (embeddingOf (browser())->getBounds().intersects (browser().getLocalBounds()));
    EXPECT_EQ (evaluate (browser(), "document.visibilityState").toString(), "visible");
    EXPECT_EQ ((int) evaluate (browser(), "window.innerWidth"), window->getWidth());
    EXPECT_EQ ((int) evaluate (browser(), "window.innerHeight"), window->getHeight());

    browser().evaluateJavascript ("window.__JUCE__.backend.emitEvent ('shown', {});");
    ASSERT_TRUE (pumpUntil ([&] { return browser().isPageRevealed(); }));
    EXPECT_EQ (embeddingOf (browser())->getBounds(), browser().getLocalBounds());
}

TEST_F (WebBrowserDisplayTest, everyLoadStartsFromInitialisationDataTakenAtThatLoad)
{
    int loads = 0;
    open (siteOptions (site, reports).withInitialisationDataSource ("fresh", [&loads] { return ++loads; }));

    const auto first = (int) evaluate (browser(), "window.__JUCE__.initialisationData.fresh[0]");
    EXPECT_GE (first, 1);

    reports.values.clear();
    browser().goToURL (WebBrowserComponent::getResourceProviderRoot() + "index.html");
    ASSERT_TRUE (pumpUntil ([&] { return reports.has ("ready"); }));

    EXPECT_EQ ((int) evaluate (browser(), "window.__JUCE__.initialisationData.fresh.length"), 1);
    EXPECT_GT ((int) evaluate (browser(), "window.__JUCE__.initialisationData.fresh[0]"), first);
}
