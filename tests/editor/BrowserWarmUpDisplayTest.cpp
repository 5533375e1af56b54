#include "editor/WebEditor.h"
#include "editor/web/BrowserFixture.h"

#include <thread>

using webtest::countEmbeddedWindows;
using webtest::descendantProcesses;
using webtest::helperProcesses;
using webtest::pumpUntil;

namespace
{
    /** A host's editor window around the effect's editor. */
    struct EditorWindow : juce::Component
    {
        explicit EditorWindow (juce::AudioProcessor& processor)
            : editor (processor.createEditor())
        {
            addAndMakeVisible (*editor);
            setSize (editor->getWidth(), editor->getHeight());
            addToDesktop (0);
            setVisible (true);
        }

        ~EditorWindow() override
        {
            editor.reset();
        }

        bool pageShown() const
        {
            for (auto* child : editor->getChildren())
                if (auto* browser = dynamic_cast<quill::web::WebBrowserComponent*> (child))
                    return browser->isPageRevealed() && ! browser->hasBrowserFailed();

            return false;
        }

        std::unique_ptr<juce::AudioProcessorEditor> editor;
    };

    void pumpFor (double milliseconds)
    {
        pumpUntil ([] { return false; }, milliseconds);
    }
}

// One helper per process, started by the first preparation and not by building an effect (a
// scanner builds effects it never prepares), with its web process up before any editor opens;
// the first editor shows its page in that very helper, and the last effect to go closes it.
TEST (BrowserWarmUpDisplay, theFirstEditorTakesTheHelperTheFirstPreparationStartedAndTheLastEffectClosesIt)
{
    std::unique_ptr<juce::AudioProcessor> effect (createPluginFilter());
    pumpFor (300.0);
    EXPECT_TRUE (helperProcesses().empty()) << "a helper for an effect that was only built";

    // Hosts prepare on threads of their own: the helper is started from the message loop.
    std::thread ([&] { effect->prepareToPlay (48000.0, 512); }).join();
    ASSERT_TRUE (pumpUntil ([] { return helperProcesses().size() == 1; }));
    const auto early = helperProcesses();
    EXPECT_TRUE (pumpUntil ([&] { return ! descendantProcesses (early.front(), "WebKitWebProces").empty(); }))
        << "the web process waits for the editor";

    std::unique_ptr<juce::AudioProcessor> other (createPluginFilter());
    other->prepareToPlay (44100.0, 256);
    effect->prepareToPlay (96000.0, 64);
    pumpFor (500.0);
    EXPECT_EQ (helperProcesses(), early) << "more preparations, more helpers";

    // A host that builds an editor to ask about it, never in a window, leaves the helper be.
    std::unique_ptr<juce::AudioProcessorEditor> probe (effect->createEditor());
    pumpFor (300.0);
    probe.reset();
    pumpFor (300.0);
    EXPECT_EQ (helperProcesses(), early) << "an editor outside any window took the helper";

    auto window = std::make_unique<EditorWindow> (*effect);
    ASSERT_TRUE (pumpUntil ([&] { return window->pageShown(); }));
    EXPECT_EQ (countEmbeddedWindows (*window), 1);
    EXPECT_EQ (helperProcesses(), early) << "the editor started a helper of its own";

    window.reset();
    other.reset();
    pumpFor (300.0);
    EXPECT_EQ (helperProcesses(), early) << "the helper waits for the next editor while an effect is left";

    effect.reset();
    EXPECT_TRUE (pumpUntil ([] { return helperProcesses().empty(); })) << "a helper outlived the last effect";
}
