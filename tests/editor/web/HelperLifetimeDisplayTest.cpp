/*
 * Runs real browser helpers on an X display to check that the browser component copes with deaths
 * of the helper and its web processes. It also checks that repeated opening and closing leaves no
 * child processes or descriptors, that a browser deleted at once starts nothing, and that a helper
 * kept warm passes its page to the next browser with the same stamp. Each test opens a Window
 * holding a Browser served by a Site, then waits with pumpUntil for the page's "ready" report or
 * its embedded window. It acts through signals and checks the process table, the X window tree and
 * evaluated scripts. Helpers are counted as direct children of this process, so each test waits
 * for its helper to exit; the last one releases the pool first.
 */
#include "BrowserFixture.h"

#include "editor/web/HelperPool.h"
#include "editor/web/WebRelays.h"

#include <csignal>

using namespace webtest;

namespace
{
    std::unique_ptr<Window> openFixturePage (Site& site, Reports& reports)
    {
        // Navigation starts at the resource root, which the Site serves as /index.html.
        auto window = std::make_unique<Window> (std::make_unique<Browser> (siteOptions (site, reports)));
        window->browser->goToURL (WebBrowserComponent::getResourceProviderRoot());
        return window;
    }


    // Browsers whose helper waits for the next one, whose page may be taken over as it is.
    WebBrowserComponent::Options keptOptions (Site& site, Reports& reports, const juce::String& stamp)
    {
        // The stamp is captured by value. The last test shows that a later browser with an equal
        // stamp takes over the kept page, and one with another stamp loads its own.
        return siteOptions (site, reports).withHelperKeptWarm()
                                          .withRevealEvent ("shown")
                                          .withPageKept ([stamp] { return stamp; });
    }

    // Only initial update requests are counted; the other callbacks are empty.
    struct InitialUpdateRequests : quill::web::WebSliderRelay::Listener
    {
        void sliderValueChanged (quill::web::WebSliderRelay*) override {}
        void sliderDragStarted (quill::web::WebSliderRelay*) override {}
        void sliderDragEnded (quill::web::WebSliderRelay*) override {}
        void initialUpdateRequested (quill::web::WebSliderRelay*) override { ++count; }
        int count = 0;
    };

    // Counts pixels brighter than one half, to tell a painted fallback from a blank area.
    int countLightPixels (const juce::Image& image)
    {
        int count = 0;

        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (image.getPixelAt (x, y).getBrightness() > 0.5f)
                    ++count;

        return count;
    }
}

TEST (HelperLifetimeDisplay, aKilledHelperLeavesTheHostRunningWithTheFallback)
{
    Site site;
    Reports reports;
    auto window = openFixturePage (site, reports);
    auto& browser = *window->browser;
    ASSERT_TRUE (pumpUntil ([&] { return reports.has ("ready"); }));

    // Waiting for exactly one embedded window makes sure the helper's window exists before the
    // kill.
    ASSERT_TRUE (pumpUntil ([&] { return countEmbeddedWindows (*window) == 1; }));

    const auto helpers = helperProcesses();
    ASSERT_EQ (helpers.size(), 1u);
    // SIGKILL leaves the helper no chance to close its window or tell the browser.
    ASSERT_EQ (::kill (helpers.front(), SIGKILL), 0);

    // Without running the message loop, so that the browser has not noticed yet: once
    // the X server has destroyed the helper's window, every request about it fails.
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + 30000.0;

    // Polls the X tree through this process's own connection and sleeps without pumping, for up to
    // 30 s, until the server has removed the dead window.
    while (countEmbeddedWindows (*window) > 0 && juce::Time::getMillisecondCounterHiRes() < deadline)
        juce::Thread::sleep (5);

    ASSERT_EQ (countEmbeddedWindows (*window), 0);
    // The component must not have noticed the death yet, so the requests below reach the dead
    // window.
    ASSERT_FALSE (browser.hasBrowserFailed());

    // Each resize makes the embedding send requests about the destroyed window; they must end in
    // failure detection, not a crashed host.
    for (int i = 0; i < 4; ++i)
        window->setSize (400 + 16 * i, 300 + 8 * i);   // the embedding resizes the dead window

    if (auto* embedding = embeddingOf (browser))
        embedding->grabKeyboardFocus();                // and tells it about focus

    // Once the failure is seen, the embedding component must be gone.
    ASSERT_TRUE (pumpUntil ([&] { return browser.hasBrowserFailed(); }));
    EXPECT_EQ (embeddingOf (browser), nullptr);

    window->setSize (520, 360);
    browser.setVisible (false);
    browser.setVisible (true);
    // A condition that is never true just runs the loop for 300 ms, letting the resize and the
    // visibility change repaint the fallback.
    pumpUntil ([] { return false; }, 300.0);

    EXPECT_GT (countLightPixels (browser.createComponentSnapshot (browser.getLocalBounds())), 0);

    bool evaluated = false;
    // After failure an evaluation must still call back, and with an error.
    browser.evaluateJavascript ("1", [&] (WebBrowserComponent::EvaluationResult result)
    {
        evaluated = result.getError() != nullptr;
    });
    EXPECT_TRUE (pumpUntil ([&] { return evaluated; }));

    // The helper must exit on its own after the failure, while the window is still open.
    EXPECT_TRUE (pumpUntil ([] { return helperProcesses().empty(); }));
    window.reset();
}

TEST (HelperLifetimeDisplay, reloadAfterTheWebProcessDiedBringsThePageBack)
{
    Site site;
    Reports reports;
    auto window = openFixturePage (site, reports);
    auto& browser = *window->browser;
    ASSERT_TRUE (pumpUntil ([&] { return reports.has ("ready"); }));

    const auto helpers = helperProcesses();
    ASSERT_EQ (helpers.size(), 1u);
    // Web processes are matched at any depth below the helper. The name is cut to 15 characters
    // because /proc stat gives the truncated command name.
    const auto webProcesses = descendantProcesses (helpers.front(), "WebKitWebProces");
    ASSERT_FALSE (webProcesses.empty());

    for (auto pid : webProcesses)
        ::kill (pid, SIGKILL);

    // Killing only the web processes must still be reported as a browser failure.
    ASSERT_TRUE (pumpUntil ([&] { return browser.hasBrowserFailed(); }));

    juce::Button* reload = nullptr;

    // The Reload button is found among the browser's children by its text.
    for (auto* child : browser.getChildren())
        if (auto* button = dynamic_cast<juce::Button*> (child); button != nullptr && button->getButtonText() == "Reload")
            reload = button;

    ASSERT_NE (reload, nullptr);
    EXPECT_TRUE (reload->isVisible());
    EXPECT_FALSE (reload->getBounds().isEmpty());
    EXPECT_TRUE (browser.getLocalBounds().contains (reload->getBounds()));

    // Clearing the reports means the reloaded page must report "ready" anew.
    reports.values.clear();
    reload->triggerClick();

    ASSERT_TRUE (pumpUntil ([&] { return reports.has ("ready"); })) << "the page did not come back";
    EXPECT_FALSE (browser.hasBrowserFailed());
    EXPECT_FALSE (reload->isVisible());
    EXPECT_TRUE (pumpUntil ([&] { return countEmbeddedWindows (*window) == 1; }));
    // A script evaluated after the reload must round-trip its result.
    EXPECT_EQ ((int) evaluate (browser, "6 * 7"), 42);

    window.reset();
    // The helper survived this failure, so it is expected to exit only after the window closes.
    EXPECT_TRUE (pumpUntil ([] { return helperProcesses().empty(); }));
}

TEST (HelperLifetimeDisplay, openingAndClosingLeavesNoProcessOrDescriptorBehind)
{
    // Every other editor closes as soon as its page shows, the others while it is still loading.
    const auto cycle = [] (bool waitForPage)
    {
        Site site;
        Reports reports;
        auto window = openFixturePage (site, reports);

        // Alternate cycles close once the page is ready or as soon as its window is embedded.
        if (waitForPage)
            ASSERT_TRUE (pumpUntil ([&] { return reports.has ("ready"); }));
        else
            ASSERT_TRUE (pumpUntil ([&] { return countEmbeddedWindows (*window) == 1; }));

        window.reset();
    };

    // The first browser brings the framework's own lasting descriptors.
    cycle (true);
    // The baseline is taken after one full cycle and after its helper exits, so the framework's
    // lasting descriptors are counted in it.
    ASSERT_TRUE (pumpUntil ([] { return helperProcesses().empty(); }));
    const auto baseline = openDescriptorCount();

    // Even values of i wait for the page, odd ones only for the embedded window.
    for (int i = 0; i < 20; ++i)
        cycle (i % 2 == 0);

    // Helper exits and descriptor closes can lag behind the window's deletion, so the wait is
    // longer than the default.
    EXPECT_TRUE (pumpUntil ([&] { return helperProcesses().empty() && openDescriptorCount() <= baseline; }, 120000.0));
    EXPECT_TRUE (helperProcesses().empty());
    EXPECT_LE (openDescriptorCount(), baseline); // no growth: the baseline may hold a transient one
}

// A host that builds an editor only to ask about it deletes it at once.
TEST (HelperLifetimeDisplay, aBrowserDeletedBeforeTheMessageLoopRunsStartsNoHelper)
{
    Site site;
    Reports reports;
    // The window is created and deleted before the message loop runs at all.
    openFixturePage (site, reports).reset();

    // 500 ms of pumping gives any deferred start time to show itself.
    pumpUntil ([] { return false; }, 500.0);
    EXPECT_TRUE (helperProcesses().empty());
    // No page file may have been requested.
    EXPECT_TRUE (site.requestedPaths.isEmpty());
}

TEST (HelperLifetimeDisplay, theNextBrowserWithTheSameStampShowsTheKeptPageAsItIsAndAnotherLoadsItsOwnInTheSameHelper)
{
    Site site;
    Reports reports;
    auto first = std::make_unique<Window> (std::make_unique<Browser> (keptOptions (site, reports, "state one")));
    first->browser->goToURL (WebBrowserComponent::getResourceProviderRoot());
    ASSERT_TRUE (pumpUntil ([&] { return reports.has ("ready"); }));
    // Emits the reveal event from the page and leaves a marker on window.fixture. The trailing
    // true gives the script a plain result.
    evaluate (*first->browser, "window.__JUCE__.backend.emitEvent ('shown', {}); window.fixture.marker = 'kept'; true");
    ASSERT_TRUE (pumpUntil ([&] { return first->browser->isPageRevealed(); }));

    const auto helper = helperProcesses();
    ASSERT_EQ (helper.size(), 1u);
    // Records the number of requests so far, to show below that the takeover loads nothing.
    const auto requested = site.requestedPaths.size();
    first.reset();
    pumpUntil ([] { return false; }, 300.0);
    // For 300 ms after the browser is deleted, the same helper process must stay running.
    EXPECT_EQ (helperProcesses(), helper) << "the helper waits for the next browser";

    // The same stamp: that page, not loaded again, says it is ready again and hears the relays.
    quill::web::WebSliderRelay relay ("gain");
    InitialUpdateRequests requests;
    relay.addListener (&requests);
    // withOptionsFrom adds the slider relay's options to the second browser.
    auto second = std::make_unique<Window> (std::make_unique<Browser> (keptOptions (site, reports, "state one").withOptionsFrom (relay)));
    second->browser->goToURL (WebBrowserComponent::getResourceProviderRoot());
    ASSERT_TRUE (pumpUntil ([&] { return second->browser->isPageRevealed(); }));
    // The marker survives only if the second browser took over the page without reloading it.
    EXPECT_EQ (evaluate (*second->browser, "String (window.fixture.marker)").toString(), "kept");
    EXPECT_EQ (site.requestedPaths.size(), requested);
    // The kept page must ask for the relay's initial values exactly once.
    EXPECT_EQ (requests.count, 1);
    EXPECT_EQ (countEmbeddedWindows (*second), 1);
    EXPECT_EQ (helperProcesses(), helper);
    second.reset();
    // The listener is removed after the browser that could call it has been deleted.
    relay.removeListener (&requests);

    // Another stamp: a page of its own, loaded anew in the helper that waited.
    reports.values.clear();
    auto third = std::make_unique<Window> (std::make_unique<Browser> (keptOptions (site, reports, "state two")));
    third->browser->goToURL (WebBrowserComponent::getResourceProviderRoot());
    ASSERT_TRUE (pumpUntil ([&] { return reports.has ("ready"); }));
    // String of the missing marker is "undefined", showing a fresh page.
    EXPECT_EQ (evaluate (*third->browser, "String (window.fixture.marker)").toString(), "undefined");
    EXPECT_GT (site.requestedPaths.size(), requested);
    EXPECT_TRUE (pumpUntil ([&] { return countEmbeddedWindows (*third) == 1; }));
    // The new page loads in the helper that waited, with no new process.
    EXPECT_EQ (helperProcesses(), helper);
    third.reset();

    // Releasing the pool lets the warm helper exit; without it, the helper would remain a child of
    // this process.
    quill::web::HelperPool::release();
    EXPECT_TRUE (pumpUntil ([] { return helperProcesses().empty(); }));
}
