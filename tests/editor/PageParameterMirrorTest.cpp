#include "processor/Parameters.h"

#include <gtest/gtest.h>

namespace
{
    // ui/params.js is a script that assigns one JSON object.
    juce::var readPageMirror()
    {
        const auto text = juce::File (TAMBERLIN_SOURCE_DIR "/ui/params.js").loadFileAsString();
        const auto body = text.fromFirstOccurrenceOf ("=", false, false).upToLastOccurrenceOf ("}", true, false);
        return juce::JSON::parse (body);
    }
}

// In a plain browser the page takes its parameters from this copy, so it must say what
// the editor's relays say of the module's own parameters: kind, name, range, unit,
// mapping, choices and default, and no parameter more or less.
TEST (PageParameterMirror, saysWhatTheRelaysSayOfEveryParameter)
{
    std::unique_ptr<juce::AudioProcessor> effect (createPluginFilter());
    const auto mirror = readPageMirror();
    ASSERT_TRUE (mirror.isObject());

    int ranged = 0;

    for (auto* p : effect->getParameters())
    {
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (p);
        if (parameter == nullptr)
            continue;

        ++ranged;
        const auto id = parameter->getParameterID();
        const auto defaultValue = parameter->convertFrom0to1 (parameter->getDefaultValue());

        if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (parameter))
        {
            const auto entry = mirror["combos"][juce::Identifier (id)];
            ASSERT_TRUE (entry.isObject()) << id;
            EXPECT_EQ (entry["name"].toString(), parameter->getName (100)) << id;

            juce::StringArray choices;
            for (const auto& c : *entry["choices"].getArray())
                choices.add (c.toString());
            EXPECT_EQ (choices, choice->choices) << id;
            EXPECT_EQ ((int) entry["def"], juce::roundToInt (defaultValue)) << id;
        }
        else if (dynamic_cast<juce::AudioParameterBool*> (parameter) != nullptr)
        {
            const auto entry = mirror["toggles"][juce::Identifier (id)];
            ASSERT_TRUE (entry.isObject()) << id;
            EXPECT_EQ (entry["name"].toString(), parameter->getName (100)) << id;
            EXPECT_EQ ((bool) entry["def"], defaultValue >= 0.5f) << id;
        }
        else
        {
            const auto entry = mirror["sliders"][juce::Identifier (id)];
            ASSERT_TRUE (entry.isObject()) << id;
            const auto& range = parameter->getNormalisableRange();
            EXPECT_EQ (entry["name"].toString(), parameter->getName (100)) << id;
            EXPECT_EQ ((float) (double) entry["start"], range.start) << id;
            EXPECT_EQ ((float) (double) entry["end"], range.end) << id;
            EXPECT_EQ ((float) (double) entry["skew"], range.skew) << id;
            EXPECT_EQ (entry["label"].toString(), parameter->getLabel()) << id;
            EXPECT_EQ (entry["mapping"].toString(), quill::param::mappingOf (*parameter)) << id;
            EXPECT_NEAR ((double) entry["def"], defaultValue, 1.0e-3 * (range.end - range.start)) << id;
        }
    }

    int mirrored = 0;
    for (const auto* kind : { "sliders", "toggles", "combos" })
        mirrored += mirror[kind].getDynamicObject()->getProperties().size();

    EXPECT_EQ (mirrored, ranged);
}
