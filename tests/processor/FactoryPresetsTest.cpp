/*
 * Checks the factory preset set and the store that reads it. The shipped document is held against
 * the effect's own parameter layout. Small inline documents then show how PresetStore reads
 * partial or broken JSON, how names are looked up, and how the current preset's kind, name and
 * serial behave. Each fixture test gets a fresh effect from EffectWithTemporaryHome.
 */
#include "FixtureEffect.h"
#include "PresetTestSupport.h"
#include "processor/PresetStore.h"

#include <set>

using FactoryPresets = EffectWithTemporaryHome;

TEST_F (FactoryPresets, theShippedSetMatchesTheParameterLayout)
{
    const auto& presets = effect().getFactoryPresets();
    // Twenty-five entries: "Default" at index 0 with no category and no values, then twenty-four
    // more.
    ASSERT_EQ (presets.size(), 25u);
    EXPECT_EQ (presets[0].name, "Default");
    EXPECT_EQ (presets[0].category, "");
    EXPECT_TRUE (presets[0].values.isEmpty());
    // The keep list must hold exactly "bypass", and the loop below checks that no preset sets that
    // id.
    EXPECT_EQ (effect().getKeepIds(), juce::StringArray ("bypass"));

    const juce::StringArray categories { "Drums", "Bass", "Vocals", "Guitar & Keys", "Mix Bus", "Colour" };
    std::set<juce::String> names;

    for (size_t i = 1; i < presets.size(); ++i)
    {
        const auto& preset = presets[i];
        // Four presets per category in the listed order. The cast applies to i - 1 before the
        // division, so i = 1..4 gives index 0 ("Drums") and i = 9 gives 8 / 4 = 2 ("Vocals"); i =
        // 24 is the last "Colour" entry.
        EXPECT_EQ (preset.category, categories[(int) (i - 1) / 4]) << preset.name;
        // std::set::insert reports false in .second when the name is already present.
        EXPECT_TRUE (names.insert (preset.name).second) << "duplicate " << preset.name;

        for (const auto& entry : preset.values)
        {
            const auto id = entry.name.toString();
            auto* p = effect().getValueTreeState().getParameter (id);
            ASSERT_NE (p, nullptr) << preset.name << ": unknown " << id;
            EXPECT_NE (id, "bypass") << preset.name;

            // Each value must suit its parameter's kind: a choice takes one of its listed names, a
            // toggle may only be listed as literal true, and anything else must be an int or
            // double inside the parameter's range.
            if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (p))
                EXPECT_TRUE (choice->choices.contains (entry.value.toString())) << preset.name << ": " << id << " = " << entry.value.toString();
            else if (dynamic_cast<juce::AudioParameterBool*> (p) != nullptr)
                EXPECT_TRUE (entry.value.isBool() && static_cast<bool> (entry.value)) << preset.name << ": " << id;
            else
            {
                const auto& range = p->getNormalisableRange();
                const auto value = static_cast<double> (entry.value);
                EXPECT_TRUE (entry.value.isInt() || entry.value.isDouble()) << preset.name << ": " << id;
                EXPECT_TRUE (value >= range.start && value <= range.end) << preset.name << ": " << id << " = " << value;
            }
        }
    }

    // Index 23 falls in the "Colour" group by the four-per-category rule above.
    EXPECT_EQ (presets[23].name, "Zindle Talk");
}

TEST (FactoryPresetDocument, shapesAreReadAsFarAsTheyGo)
{
    quill::PresetStore store ("Fixture");

    // The duplicate "mix" is dropped, and the ids come back as "bypass", "mix" rather than in the
    // listed order.
    store.loadFactoryPresets (R"({"keep": ["mix", "bypass", "mix"], "presets": []})");
    EXPECT_EQ (store.getKeepIds(), juce::StringArray ("bypass", "mix"));
    EXPECT_TRUE (store.getFactoryPresets().empty());
    // firstFactoryName still answers "Default" when the document lists no presets.
    EXPECT_EQ (store.firstFactoryName(), "Default");

    // An entry that is not an object still takes a slot, as a preset with every field empty, so
    // later presets keep their positions; here the 5 becomes presets[1].
    store.loadFactoryPresets (R"({"presets": [{"name": "A"}, 5, {"name": "B", "category": "Drums", "values": {"low": 3}}]})");
    const auto& presets = store.getFactoryPresets();
    ASSERT_EQ (presets.size(), 3u);
    EXPECT_EQ (presets[0].name, "A");
    EXPECT_TRUE (presets[1].name.isEmpty() && presets[1].category.isEmpty() && presets[1].values.isEmpty());
    EXPECT_EQ (presets[2].category, "Drums");
    EXPECT_EQ (static_cast<int> (presets[2].values["low"]), 3);

    // Text that is not JSON, and JSON whose root is not an object, leave the previously loaded
    // presets and keep ids as they were.
    store.loadFactoryPresets ("not json {");
    store.loadFactoryPresets ("[1, 2]");
    EXPECT_EQ (store.getFactoryPresets().size(), 3u);
    EXPECT_EQ (store.getKeepIds().size(), 2);
}

TEST (FactoryPresetLookup, isExactAndFindsTheFirstOfTwins)
{
    FixtureEffect effect (0, R"({"presets": [{"name": "Default"}, {"name": "Clean Air", "values": {"gain": 0.5}},
                                             {"name": "Other"}, {"name": "Clean Air", "values": {"gain": 1.5}}]})");
    // Lookup is exact: a change of case or a trailing space misses, and a missing name gives -1.
    EXPECT_EQ (effect.findFactoryPreset ("Default"), 0);
    EXPECT_EQ (effect.findFactoryPreset ("default"), -1);
    EXPECT_EQ (effect.findFactoryPreset ("Default "), -1);
    EXPECT_EQ (effect.findFactoryPreset ("Clean Air"), 1);

    // Program 3 is the second "Clean Air", yet choosing it leaves program 1 current and gain at
    // 0.5, the first twin's values.
    effect.setCurrentProgram (3);
    EXPECT_EQ (effect.getCurrentProgram(), 1);
    EXPECT_FLOAT_EQ (effect.getValueTreeState().getRawParameterValue ("gain")->load(), 0.5f);
}

TEST_F (FactoryPresets, currentPresetDefaultsAndAnnouncesEveryChange)
{
    auto& e = effect();
    EXPECT_EQ (e.getPresetKind(), "factory");
    EXPECT_EQ (e.getPresetName(), "Default");

    // Setting the kind to user with an empty name clears the name rather than keeping "Default".
    e.setPresetInfo ("user", "");
    EXPECT_EQ (e.getPresetName(), "");

    // The serial counts announcements, so repeating the same kind and name still raises it by one.
    const auto serial = e.getPresetSerial();
    e.setPresetInfo ("user", "");
    EXPECT_EQ (e.getPresetSerial(), serial + 1);
}
