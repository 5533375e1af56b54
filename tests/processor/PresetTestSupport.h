/*
 * Gives the preset tests a fixture that points HOME at a new temporary directory, then builds the
 * real effect through createPluginFilter, and on teardown undoes both in reverse order. Its
 * helpers reach parameters through the effect's value tree state: they read raw values, and they
 * set real values after converting them to the normalised 0 to 1 range. valueSet turns JSON text
 * into a value set.
 */
#pragma once

#include "processor/FxProcessor.h"

#include <gtest/gtest.h>

/** The real effect with HOME pointed at a fresh temporary folder, so user
    presets never touch a real user's files. */
class EffectWithTemporaryHome : public ::testing::Test
{
protected:
    void SetUp() override
    {
        previousHome = juce::SystemStats::getEnvironmentVariable ("HOME", {});
        home = juce::File::createTempFile ("home");
        home.createDirectory();
        /* HOME is set before the plugin exists, so anything the effect reads from it, from
           construction on, sees the temporary folder. */
        setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        plugin.reset (createPluginFilter());
    }

    void TearDown() override
    {
        /* The plugin goes first, so it never outlives the HOME and folder it was built with. */
        plugin.reset();
        setenv ("HOME", previousHome.toRawUTF8(), 1);
        home.deleteRecursively();
    }

    quill::FxProcessor& effect() { return dynamic_cast<quill::FxProcessor&> (*plugin); }

    juce::RangedAudioParameter& parameter (const juce::String& id) { return *effect().getValueTreeState().getParameter (id); }

    float valueOf (const juce::String& id) { return effect().getValueTreeState().getRawParameterValue (id)->load(); }

    void setValue (const juce::String& id, float real)
    {
        auto& p = parameter (id);
        p.setValueNotifyingHost (p.convertTo0to1 (real));
    }

    juce::File presetFolder() { return effect().getUserPresetFolder(); }

    juce::File home;
    juce::String previousHome;
    std::unique_ptr<juce::AudioProcessor> plugin;
};

inline juce::NamedValueSet valueSet (const juce::String& json)
{
    return quill::FxProcessor::valuesFromVar (juce::JSON::parse (json));
}
