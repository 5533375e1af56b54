#include "editor/LevelsGate.h"

#include <gtest/gtest.h>

namespace
{
    juce::var levels (double in, double out, bool canUndo, bool canRedo, int preset,
                      std::initializer_list<std::pair<const char*, juce::var>> extra = {})
    {
        auto* object = new juce::DynamicObject();
        object->setProperty ("in", in);
        object->setProperty ("out", out);
        object->setProperty ("canUndo", canUndo);
        object->setProperty ("canRedo", canRedo);
        object->setProperty ("preset", preset);

        for (const auto& [name, value] : extra)
            object->setProperty (name, value);

        return juce::var (object);
    }
}

TEST (LevelsGate, passesWhatThePageShowsAndHoldsBackPeaksAlone)
{
    struct Case { const char* what; juce::var next; bool news; };

    const auto last = levels (0.1, 0.2, false, false, 3, { { "gain", 0.5 } });

    const Case cases[] = {
        { "the same levels",                 levels (0.1, 0.2, false, false, 3, { { "gain", 0.5 } }), false },
        { "other peaks",                     levels (0.9, 0.0, false, false, 3, { { "gain", 0.5 } }), false },
        { "silence",                         levels (0.0, 0.0, false, false, 3, { { "gain", 0.5 } }), false },
        { "an undo step",                    levels (0.1, 0.2, true, false, 3, { { "gain", 0.5 } }),  true },
        { "a redo step",                     levels (0.1, 0.2, false, true, 3, { { "gain", 0.5 } }),  true },
        { "a new preset serial",             levels (0.1, 0.2, false, false, 4, { { "gain", 0.5 } }), true },
        { "an effect's own value",           levels (0.1, 0.2, false, false, 3, { { "gain", 0.6 } }), true },
        { "an effect's value gone",          levels (0.1, 0.2, false, false, 3),                      true },
        { "an effect's value more",          levels (0.1, 0.2, false, false, 3, { { "gain", 0.5 }, { "gr", 1 } }), true },
        { "an effect's value renamed",       levels (0.1, 0.2, false, false, 3, { { "gr", 0.5 } }),   true },
        { "not an object",                   juce::var (1),                                            true },
    };

    for (const auto& c : cases)
    {
        quill::LevelsGate gate;
        EXPECT_TRUE (gate.isNews (last)) << "a gate that has passed nothing";
        gate.passed (last);
        EXPECT_EQ (gate.isNews (c.next), c.news) << c.what;
    }
}

TEST (LevelsGate, aChangeStaysNewsUntilPassedAndAForgottenPageGetsTheNextLevels)
{
    quill::LevelsGate gate;
    gate.passed (levels (0.1, 0.1, false, false, 0));

    // Held back (say the window is hidden): still news on every later tick.
    const auto changed = levels (0.3, 0.3, true, false, 0);
    EXPECT_TRUE (gate.isNews (changed));
    EXPECT_TRUE (gate.isNews (levels (0.0, 0.0, true, false, 0)));

    gate.passed (changed);
    EXPECT_FALSE (gate.isNews (levels (0.0, 0.0, true, false, 0)));

    gate.forget();
    EXPECT_TRUE (gate.isNews (levels (0.0, 0.0, true, false, 0)));
}
