#include "BrowserFixture.h"

#include "editor/web/WebParameterAttachments.h"

using namespace webtest;
using namespace quill::web;

namespace
{
    class FixtureProcessor : public juce::AudioProcessor
    {
    public:
        FixtureProcessor() : state (*this, &undoManager, "state", createLayout()) {}

        static juce::AudioProcessorValueTreeState::ParameterLayout createLayout()
        {
            juce::AudioProcessorValueTreeState::ParameterLayout layout;
            layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "gain", 1 }, "Gain",
                                                                     juce::NormalisableRange<float> (-12.0f, 12.0f, 0.1f), 0.0f,
                                                                     juce::AudioParameterFloatAttributes().withLabel ("dB")));
            layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "hpf", 1 }, "High-Pass", false));
            layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { "mode", 1 }, "Mode",
                                                                      juce::StringArray { "Tape", "Tube", "Sat" }, 0));
            return layout;
        }

        juce::RangedAudioParameter& parameter (const char* id) { return *state.getParameter (id); }

        const juce::String getName() const override                         { return "Fixture"; }
        void prepareToPlay (double, int) override                           {}
        void releaseResources() override                                    {}
        void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
        double getTailLengthSeconds() const override                        { return 0.0; }
        bool acceptsMidi() const override                                   { return false; }
        bool producesMidi() const override                                  { return false; }
        juce::AudioProcessorEditor* createEditor() override                 { return nullptr; }
        bool hasEditor() const override                                     { return false; }
        int getNumPrograms() override                                       { return 1; }
        int getCurrentProgram() override                                    { return 0; }
        void setCurrentProgram (int) override                               {}
        const juce::String getProgramName (int) override                    { return {}; }
        void changeProgramName (int, const juce::String&) override          {}
        void getStateInformation (juce::MemoryBlock&) override              {}
        void setStateInformation (const void*, int) override                {}

        juce::UndoManager undoManager;
        juce::AudioProcessorValueTreeState state;
    };

    struct GestureCounter : juce::AudioProcessorParameter::Listener
    {
        void parameterValueChanged (int, float) override {}
        void parameterGestureChanged (int, bool starting) override { ++(starting ? begins : ends); }

        int begins = 0, ends = 0;
    };

    juce::StringArray toStrings (const juce::var& list)
    {
        juce::StringArray strings;

        if (const auto* items = list.getArray())
            for (const auto& item : *items)
                strings.add (item.toString());

        return strings;
    }
}

TEST (WebRelayDisplay, relaysSyncParametersWithOneGestureAndOneUndoStepPerPageEdit)
{
    FixtureProcessor processor;
    auto& gain = processor.parameter ("gain");
    auto& hpf = processor.parameter ("hpf");
    auto& mode = processor.parameter ("mode");

    gain.setValueNotifyingHost (gain.convertTo0to1 (3.0f));
    hpf.setValueNotifyingHost (1.0f);
    mode.setValueNotifyingHost (mode.convertTo0to1 (2.0f));
    processor.state.copyState();
    processor.undoManager.clearUndoHistory();

    GestureCounter gestures;
    gain.addListener (&gestures);

    // The editor's order: relays, then options, attachments, and the browser last.
    WebSliderRelay sliderRelay ("gain");
    WebToggleButtonRelay toggleRelay ("hpf");
    WebComboBoxRelay comboRelay ("mode");

    Site site;
    Reports reports;
    const auto options = siteOptions (site, reports).withNativeFunction ("nothing", [] (auto&, auto complete) { complete ({}); })
                                                    .withOptionsFrom (sliderRelay)
                                                    .withOptionsFrom (toggleRelay)
                                                    .withOptionsFrom (comboRelay);

    juce::NamedValueSet extraProperties;
    extraProperties.set ("mapping", "linear");
    WebSliderParameterAttachment sliderAttachment (gain, sliderRelay, &processor.undoManager, extraProperties);
    WebToggleButtonParameterAttachment toggleAttachment (hpf, toggleRelay, &processor.undoManager);
    WebComboBoxParameterAttachment comboAttachment (mode, comboRelay, &processor.undoManager);

    auto window = std::make_unique<Window> (std::make_unique<Browser> (options));
    auto& browser = *window->browser;
    browser.goToURL (WebBrowserComponent::getResourceProviderRoot());
    ASSERT_TRUE (pumpUntil ([&] { return reports.has ("ready"); }));

    const auto runInPage = [&] (const juce::String& body, const juce::String& reportName)
    {
        browser.evaluateJavascript ("(async () => { const { juce, report } = fixture;"
                                    " const slider = juce.getSliderState ('gain'), toggle = juce.getToggleState ('hpf'),"
                                    " combo = juce.getComboBoxState ('mode');\n" + body + "\n})();");
        return pumpUntil ([&] { return reports.has (reportName); });
    };

    // Initial properties and values, asked for by the page library when it loads.
    ASSERT_TRUE (runInPage (R"(
        while (slider.properties.name === "" || toggle.properties.name === "" || combo.properties.choices.length === 0)
            await new Promise ((resolve) => setTimeout (resolve, 20));
        await juce.getNativeFunction ("nothing") ();   // the values follow their properties
        report ("initial", { slider: slider.properties, sliderValue: slider.getScaledValue(),
                             toggle: toggle.properties, toggleValue: toggle.getValue(),
                             combo: combo.properties, comboIndex: combo.getChoiceIndex() });)", "initial"));

    const auto initial = reports["initial"];
    EXPECT_EQ (initial["slider"]["name"].toString(), "Gain");
    EXPECT_EQ (initial["slider"]["label"].toString(), "dB");
    EXPECT_EQ ((double) initial["slider"]["start"], -12.0);
    EXPECT_EQ ((double) initial["slider"]["end"], 12.0);
    EXPECT_EQ ((double) initial["slider"]["skew"], 1.0);
    EXPECT_NEAR ((double) initial["slider"]["interval"], 0.1, 1.0e-6);
    EXPECT_EQ (initial["slider"]["mapping"].toString(), "linear");   // what the range cannot say, beside it
    EXPECT_NEAR ((double) initial["sliderValue"], 3.0, 1.0e-4);
    EXPECT_EQ (initial["toggle"]["name"].toString(), "High-Pass");
    EXPECT_TRUE ((bool) initial["toggleValue"]);
    EXPECT_EQ (initial["combo"]["name"].toString(), "Mode");
    EXPECT_EQ (toStrings (initial["combo"]["choices"]), juce::StringArray ({ "Tape", "Tube", "Sat" }));
    EXPECT_EQ ((int) initial["comboIndex"], 2);

    // A drag: one host gesture, and one undo step however many values it passes.
    ASSERT_TRUE (runInPage (R"(
        slider.sliderDragStarted();
        for (const n of [0.55, 0.65, 0.75])
            slider.setNormalisedValue (n);
        slider.sliderDragEnded();
        report ("dragged", true);)", "dragged"));

    EXPECT_EQ (gestures.begins, 1);
    EXPECT_EQ (gestures.ends, 1);
    EXPECT_NEAR (gain.convertFrom0to1 (gain.getValue()), 6.0f, 1.0e-4f);
    processor.state.copyState();

    ASSERT_TRUE (runInPage ("toggle.setValue (false); report ('toggled', true);", "toggled"));
    EXPECT_LT (hpf.getValue(), 0.5f);
    processor.state.copyState();

    ASSERT_TRUE (runInPage ("combo.setChoiceIndex (1); report ('chosen', true);", "chosen"));
    EXPECT_NEAR (mode.convertFrom0to1 (mode.getValue()), 1.0f, 1.0e-4f);
    processor.state.copyState();

    EXPECT_TRUE (processor.undoManager.undo());
    EXPECT_NEAR (mode.convertFrom0to1 (mode.getValue()), 2.0f, 1.0e-4f);
    EXPECT_TRUE (processor.undoManager.undo());
    EXPECT_GT (hpf.getValue(), 0.5f);
    EXPECT_TRUE (processor.undoManager.undo());
    EXPECT_NEAR (gain.convertFrom0to1 (gain.getValue()), 3.0f, 1.0e-4f);
    EXPECT_FALSE (processor.undoManager.canUndo());

    // A change on the host's side reaches the page.
    ASSERT_TRUE ((bool) evaluate (browser, "fixture.juce.getSliderState ('gain').valueChangedEvent.addListener (() =>"
                                           " fixture.report ('hostValue', fixture.juce.getSliderState ('gain').getScaledValue())); true"));
    gain.setValueNotifyingHost (gain.convertTo0to1 (-6.0f));
    ASSERT_TRUE (pumpUntil ([&] { return reports.has ("hostValue") && std::abs ((double) reports["hostValue"] + 6.0) < 1.0e-4; }));

    window.reset();
    gain.removeListener (&gestures);
}
