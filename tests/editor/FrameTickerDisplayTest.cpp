#include "editor/FrameTicker.h"
#include "editor/web/BrowserFixture.h"

using webtest::pumpUntil;

// The editor's levels ride its window's frames: they must come while it has a window, stop when
// it has none, and come again from the next window, wherever the framework puts its peer.
TEST (FrameTickerDisplay, ticksOnlyWhileTheComponentHasAWindowAndFollowsItToANewOne)
{
    juce::Component window, content;
    window.setSize (200, 120);
    content.setSize (200, 120);
    window.addAndMakeVisible (content);

    int frames = 0;
    quill::FrameTicker ticker (content, [&frames] { ++frames; });

    pumpUntil ([] { return false; }, 200.0);
    EXPECT_EQ (frames, 0) << "no window, no frames";

    window.addToDesktop (0);
    window.setVisible (true);
    ASSERT_TRUE (pumpUntil ([&] { return frames >= 3; }));

    window.removeFromDesktop();
    pumpUntil ([] { return false; }, 100.0);
    const auto afterRemoval = frames;
    pumpUntil ([] { return false; }, 300.0);
    EXPECT_EQ (frames, afterRemoval) << "frames after the window went";

    // A new window, whose peer may well sit where the old one did.
    window.addToDesktop (0);
    ASSERT_TRUE (pumpUntil ([&] { return frames >= afterRemoval + 3; }));

    // Moved under another window: it follows that one.
    juce::Component other;
    other.setSize (200, 120);
    other.addToDesktop (0);
    other.setVisible (true);
    other.addAndMakeVisible (content);
    window.removeFromDesktop();
    const auto moved = frames;
    ASSERT_TRUE (pumpUntil ([&] { return frames >= moved + 3; }));
}
