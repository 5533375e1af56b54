/*
 * Checks how value sets, which are named parameter values read from JSON, map onto the effect's
 * parameters. They cover how each parameter kind reads text, numbers and booleans, which entries
 * applying skips, what a preset load resets, how presets are found by kind and name, and the forms
 * that currentValues and presetToVar write. ChangeCounter counts the parameter changes and gesture
 * starts reported to listeners.
 */
#include "FixtureEffect.h"
#include "PresetTestSupport.h"

using ValueSets = EffectWithTemporaryHome;

namespace
{
    struct ChangeCounter : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override { ++changes; }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override { ++gestures; }
        int changes = 0, gestures = 0;
    };
}

TEST (ValueSetValues, eachKindReadsItsValuesAsDocumented)
{
    FixtureEffect effect;
    auto& shape = *effect.getValueTreeState().getParameter ("shape"); // "Sat", "Tube"
    auto& flag = *effect.getValueTreeState().getParameter ("flag");
    auto& gain = *effect.getValueTreeState().getParameter ("gain");   // 0 to 2

    struct Case { juce::RangedAudioParameter& parameter; juce::var value; float real; };
    // A choice matches text ignoring case, unknown text gives the first choice, numbers are held
    // to the choice range (7.6 gives the last) and booleans pick 1 or 0. A flag takes true or a
    // number split at 0.5, but not the text "true". A ranged value is clamped (9 to 2, -3 to 0),
    // takes a leading number from text ("1.25 x"), treats true as its maximum and gives 0 for
    // other text, nan, inf and arrays.
    const Case cases[] = {
        { shape, "tube", 1 }, { shape, "Fuzz", 0 }, { shape, 1, 1 }, { shape, true, 1 }, { shape, false, 0 }, { shape, 7.6, 1 },
        { flag, true, 1 }, { flag, 1, 1 }, { flag, "true", 0 }, { flag, 0.4, 0 }, { flag, 0.6, 1 },
        { gain, 1.5, 1.5f }, { gain, 9, 2 }, { gain, -3, 0 }, { gain, "1.25 x", 1.25f }, { gain, "abc", 0 },
        { gain, true, 2 }, { gain, false, 0 }, { gain, "nan", 0 }, { gain, "inf", 0 }, { gain, juce::var (juce::Array<juce::var> { 1 }), 0 },
    };

    for (const auto& c : cases)
    {
        const auto normalised = quill::FxProcessor::normalisedValueFor (c.parameter, c.value);
        EXPECT_FLOAT_EQ (c.parameter.convertFrom0to1 (normalised), c.real) << c.parameter.paramID << " <- " << c.value.toString();
    }
}

TEST_F (ValueSets, applyingSkipsKeptUnknownAndUnchangedEntries)
{
    auto& e = effect();
    ChangeCounter counter;
    e.addListener (&counter);

    // Bypass is never applied and unknown IDs are skipped. low at 0 and drive, only a tiny step
    // from its current value, count as unchanged, so nothing changes, no gesture starts and no
    // undo step appears.
    e.applyValues (valueSet (R"({"bypass": true, "nosuch": 3, "low": 0, "drive": 0.2500001})"), false);
    EXPECT_EQ (counter.changes, 0);
    EXPECT_EQ (counter.gestures, 0);
    EXPECT_FALSE (e.getUndoManager().canUndo());

    e.applyValues (valueSet (R"({"low": 99, "mode": "sat"})"), false);
    // Two entries change, so two gestures start: low 99 clamps to 18, the text "sat" picks choice
    // 2, and the change becomes one undo step named Preset.
    EXPECT_EQ (counter.gestures, 2);
    EXPECT_FLOAT_EQ (valueOf ("low"), 18.0f);
    EXPECT_EQ (valueOf ("mode"), 2.0f);
    EXPECT_EQ (valueOf ("bypass"), 0.0f);
    EXPECT_EQ (e.getUndoManager().getUndoDescription(), "Preset");

    e.removeListener (&counter);
}

TEST_F (ValueSets, loadingAPresetResetsWhatItLeavesOutButNeverBypass)
{
    auto& e = effect();
    setValue ("bypass", 1.0f);

    // Bypass, turned on just before, must survive both loads, and after the second load each other
    // parameter must hold the value listed below, whatever the first load set.
    ASSERT_TRUE (e.loadPreset ("factory", "Radio Brelm"));
    ASSERT_TRUE (e.loadPreset ("factory", "Clean Air"));

    struct Expect { const char* id; float value; };
    for (auto x : { Expect { "low", -1 }, Expect { "mid", 0 }, Expect { "midfreq", 1000 }, Expect { "high", 3 },
                    Expect { "hpf", 1 }, Expect { "hpffreq", 25 }, Expect { "lpf", 0 }, Expect { "lpffreq", 12000 },
                    Expect { "curve", 0 }, Expect { "drive", 0.1f }, Expect { "mode", 0 }, Expect { "mix", 1 },
                    Expect { "output", 0 }, Expect { "bypass", 1 } })
        EXPECT_NEAR (valueOf (x.id), x.value, std::abs (x.value) * 1.0e-5f + 1.0e-6f) << x.id;

    ASSERT_TRUE (e.loadPreset ("factory", "Default"));
    for (auto* p : e.getParameters())
    {
        // After loading Default, every parameter except bypass must be at its default.
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p); ranged->paramID != "bypass")
        {
            EXPECT_FLOAT_EQ (ranged->getValue(), ranged->getDefaultValue()) << ranged->paramID;
        }
    }
}

TEST_F (ValueSets, loadPresetByKindAndName)
{
    auto& e = effect();
    // Factory names match case-sensitively, so "default" is not found and the serial stays 0.
    EXPECT_FALSE (e.loadPreset ("factory", "default"));
    EXPECT_EQ (e.getPresetSerial(), 0);

    ASSERT_TRUE (e.loadPreset ("factory", "Jungle Smash"));
    EXPECT_EQ (e.getCurrentProgram(), 4);
    ASSERT_TRUE (e.loadPreset ("factory", "Jungle Smash")); // nothing changes, the program still follows
    EXPECT_EQ (e.getCurrentProgram(), 4);

    setValue ("low", 6.0f);
    ASSERT_EQ (e.saveUserPreset ("Mine"), "Mine");
    setValue ("low", 0.0f);

    // The kind matches ignoring case, and "User" is kept as given, but the name must match
    // exactly; loading a user preset leaves the current program at 4.
    ASSERT_TRUE (e.loadPreset ("User", "Mine"));
    EXPECT_FLOAT_EQ (valueOf ("low"), 6.0f);
    EXPECT_EQ (e.getPresetKind(), "User");
    EXPECT_EQ (e.getCurrentProgram(), 4);
    EXPECT_FALSE (e.loadPreset ("user", "mine"));
}

TEST_F (ValueSets, completeValueSetsUseTheParametersOwnForms)
{
    auto& e = effect();
    setValue ("drive", 0.35f);
    setValue ("output", 1.23456f);
    setValue ("lpf", 1.0f);
    setValue ("mode", 1.0f);

    const auto values = e.currentValues();
    // Drive keeps its float value, output is rounded to four decimals (1.23456 becomes 1.2346),
    // lpf is written as a boolean and mode as its choice text; all 13 parameters except bypass are
    // present.
    EXPECT_EQ (static_cast<double> (values["drive"]), (double) 0.35f);
    EXPECT_EQ (static_cast<double> (values["output"]), (double) 1.2346f);
    EXPECT_TRUE (values["lpf"].isBool() && static_cast<bool> (values["lpf"]));
    EXPECT_EQ (values["mode"].toString(), "Tube");
    EXPECT_EQ (values.getDynamicObject()->getProperties().size(), 13);
    EXPECT_FALSE (values.hasProperty ("bypass"));

    // A partial value set comes out complete: curve is written in the choice's own spelling, and
    // the parameters left out are filled in, such as midfreq at 1000.
    const auto preset = e.presetToVar ({ "Partial", "X", valueSet (R"({"curve": "bold"})") });
    EXPECT_EQ (preset["name"].toString(), "Partial");
    EXPECT_EQ (preset["values"]["curve"].toString(), "Bold");
    EXPECT_EQ (static_cast<double> (preset["values"]["midfreq"]), 1000.0);
    EXPECT_EQ (preset["values"].getDynamicObject()->getProperties().size(), 13);
}
