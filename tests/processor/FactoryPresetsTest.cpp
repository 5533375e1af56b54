#include "PresetTestSupport.h"

#include <set>

using FactoryPresets = EffectWithTemporaryHome;

TEST_F (FactoryPresets, theShippedSetMatchesTheParameterLayout)
{
    const auto& presets = effect().factoryPresets;
    ASSERT_EQ (presets.size(), 25u);
    EXPECT_EQ (presets[0].name, "Default");
    EXPECT_EQ (presets[0].category, "");
    EXPECT_TRUE (presets[0].values.isEmpty());
    EXPECT_EQ (effect().keepIds, juce::StringArray ("bypass"));

    const juce::StringArray categories { "Drums", "Bass", "Vocals", "Guitar & Keys", "Mix Bus", "Colour" };
    std::set<juce::String> names;

    for (size_t i = 1; i < presets.size(); ++i)
    {
        const auto& preset = presets[i];
        EXPECT_EQ (preset.category, categories[(int) (i - 1) / 4]) << preset.name;
        EXPECT_TRUE (names.insert (preset.name).second) << "duplicate " << preset.name;

        for (const auto& entry : preset.values)
        {
            const auto id = entry.name.toString();
            auto* p = effect().apvts.getParameter (id);
            ASSERT_NE (p, nullptr) << preset.name << ": unknown " << id;
            EXPECT_NE (id, "bypass") << preset.name;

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

    EXPECT_EQ (presets[23].name, "Zindle Talk");
}

TEST_F (FactoryPresets, documentShapesAreReadAsFarAsTheyGo)
{
    auto& e = effect();
    e.factoryPresets.clear();
    e.keepIds = juce::StringArray ("bypass");

    e.loadFactoryPresets (R"({"keep": ["mix", "bypass", "mix"], "presets": []})");
    EXPECT_EQ (e.keepIds, juce::StringArray ("bypass", "mix"));
    EXPECT_TRUE (e.factoryPresets.empty());

    e.loadFactoryPresets (R"({"presets": [{"name": "A"}, 5, {"name": "B", "category": "Drums", "values": {"low": 3}}]})");
    ASSERT_EQ (e.factoryPresets.size(), 3u);
    EXPECT_EQ (e.factoryPresets[0].name, "A");
    EXPECT_TRUE (e.factoryPresets[1].name.isEmpty() && e.factoryPresets[1].category.isEmpty() && e.factoryPresets[1].values.isEmpty());
    EXPECT_EQ (e.factoryPresets[2].category, "Drums");
    EXPECT_EQ (static_cast<int> (e.factoryPresets[2].values["low"]), 3);

    e.loadFactoryPresets ("not json {");
    e.loadFactoryPresets ("[1, 2]");
    EXPECT_EQ (e.factoryPresets.size(), 3u);
    EXPECT_EQ (e.keepIds.size(), 2);
}

TEST_F (FactoryPresets, lookupIsExactAndFindsTheFirstOfTwins)
{
    auto& e = effect();
    EXPECT_EQ (e.findFactoryPreset ("Default"), 0);
    EXPECT_EQ (e.findFactoryPreset ("default"), -1);
    EXPECT_EQ (e.findFactoryPreset ("Default "), -1);

    e.factoryPresets.push_back ({ "Clean Air", "Twin", valueSet (R"({"low": 9})") });
    EXPECT_EQ (e.findFactoryPreset ("Clean Air"), 19);

    e.setCurrentProgram (25);
    EXPECT_EQ (e.getCurrentProgram(), 19);
    EXPECT_FLOAT_EQ (valueOf ("low"), -1.0f);
}

TEST_F (FactoryPresets, currentPresetDefaultsAndAnnouncesEveryChange)
{
    auto& e = effect();
    EXPECT_EQ (e.getPresetKind(), "factory");
    EXPECT_EQ (e.getPresetName(), "Default");

    e.setPresetInfo ("user", "");
    EXPECT_EQ (e.getPresetName(), "");

    const auto serial = e.presetSerial.load();
    e.setPresetInfo ("user", "");
    EXPECT_EQ (e.presetSerial.load(), serial + 1);
}
