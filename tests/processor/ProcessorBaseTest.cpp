/*
 * Checks what the shared processor base answers a host, using FixtureEffect. The checks cover the
 * bypass parameter placed last, the fixed name, tail and MIDI answers, the accepted bus layouts
 * and the factory presets served as programs. A bypassed impulse checks the latency delay. Program
 * changes are observed through the preset serial and through a listener that counts programChanged
 * notifications.
 */
#include "FixtureEffect.h"

#include <gtest/gtest.h>

TEST (ProcessorBase, bypassFollowsTheEffectParametersAndIsTheHostBypass)
{
    FixtureEffect effect;
    const auto& parameters = effect.getParameters();

    // The fixture's own parameters plus bypass make four, and bypass must be the last of them.
    ASSERT_EQ (parameters.size(), 4);
    auto* bypass = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameters.getLast());
    ASSERT_NE (bypass, nullptr);
    EXPECT_EQ (bypass->paramID, "bypass");
    EXPECT_EQ (bypass->getName (100), "Bypass");
    EXPECT_EQ (bypass->getValue(), 0.0f);
    // The host's bypass parameter must be the same object as the one in the list.
    EXPECT_EQ (effect.getBypassParameter(), bypass);
}

TEST (ProcessorBase, answersTheHostsQuestions)
{
    FixtureEffect effect;

    EXPECT_EQ (effect.getName(), "Fixture");
    EXPECT_EQ (effect.getTailLengthSeconds(), 1.0);
    EXPECT_FALSE (effect.acceptsMidi());
    EXPECT_FALSE (effect.producesMidi());
    EXPECT_EQ (effect.getTotalNumInputChannels(), 2);
    EXPECT_EQ (effect.getTotalNumOutputChannels(), 2);
}

TEST (ProcessorBase, busLayouts)
{
    using Set = juce::AudioChannelSet;
    // Each case gives the input buses (none or one), one output bus and whether the layout must be
    // accepted; by these cases only a mono or stereo input feeding a stereo output passes.
    struct Case { std::vector<Set> inputs; Set output; bool accepted; };

    const Case cases[] = {
        { { Set::mono() }, Set::stereo(), true },
        { { Set::stereo() }, Set::stereo(), true },
        { { Set::stereo() }, Set::mono(), false },
        { {}, Set::stereo(), false },
        { { Set::create5point1() }, Set::stereo(), false },
        { { Set::stereo() }, Set::create5point1(), false },
    };

    FixtureEffect effect;

    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        for (const auto& input : c.inputs)
            layout.inputBuses.add (input);
        layout.outputBuses.add (c.output);

        // The streamed text names the failing case by its first input, or "none", and its output.
        EXPECT_EQ (effect.checkBusesLayoutSupported (layout), c.accepted)
            << (c.inputs.empty() ? "none" : c.inputs[0].getDescription()) << " -> " << c.output.getDescription();
    }
}

TEST (ProcessorBase, factoryPresetsAreTheHostPrograms)
{
    FixtureEffect effect;

    // Programs run from 0 to 24, and any index outside that range, such as 25 or -1, reports the
    // name Default.
    EXPECT_EQ (effect.getNumPrograms(), 25);
    EXPECT_EQ (effect.getProgramName (0), "Default");
    EXPECT_EQ (effect.getProgramName (23), "Zindle Talk");
    EXPECT_EQ (effect.getProgramName (24), "Lo-Fi Lagoon");
    EXPECT_EQ (effect.getProgramName (25), "Default");
    EXPECT_EQ (effect.getProgramName (-1), "Default");
}

TEST (ProcessorBase, choosingTheCurrentOrAMissingProgramDoesNothing)
{
    FixtureEffect effect;
    auto* gain = effect.getValueTreeState().getParameter ("gain");
    gain->setValueNotifyingHost (0.1f);

    // Index 0 is already current, and -1, 25 and 99 are out of range, so none of them may bump the
    // serial or undo the gain set just before.
    for (auto index : { 0, -1, 25, 99 })
    {
        const auto serial = effect.getPresetSerial();
        effect.setCurrentProgram (index);
        EXPECT_EQ (effect.getPresetSerial(), serial) << index;
        EXPECT_FLOAT_EQ (gain->getValue(), 0.1f) << index;
    }

    // An index in range that isn't current does load: program 4 becomes current and its name
    // becomes the preset name.
    effect.setCurrentProgram (4);
    EXPECT_EQ (effect.getCurrentProgram(), 4);
    EXPECT_EQ (effect.getPresetName(), "Jungle Smash");
}

TEST (ProcessorBase, withoutFactoryPresetsThereIsOneDefaultProgram)
{
    // Built with latency 0 and an empty second argument, the effect still reports one Default
    // program, and choosing program 1 leaves the serial at 0.
    FixtureEffect effect (0, "");

    EXPECT_EQ (effect.getNumPrograms(), 1);
    EXPECT_EQ (effect.getProgramName (0), "Default");
    EXPECT_EQ (effect.getPresetName(), "Default");
    effect.setCurrentProgram (1);
    EXPECT_EQ (effect.getPresetSerial(), 0);
}

TEST (ProcessorBase, prepareSizesTheDryRingFromTheLatency)
{
    // Observable as the bypassed delay: exactly the latency, at every chunk size.
    for (auto latency : { 0, 1, 112 })
    {
        FixtureEffect effect (latency);
        // With bypass on, the output is the dry signal, and the test expects it delayed by exactly
        // the latency.
        effect.getValueTreeState().getParameter ("bypass")->setValueNotifyingHost (1.0f);
        effect.prepareToPlay (44100.0, 64);

        juce::AudioBuffer<float> buffer (2, 200);
        buffer.clear();
        buffer.setSample (0, 10, 1.0f);
        juce::MidiBuffer midi;
        effect.processBlock (buffer, midi);

        // The 200-sample block is larger than the 64 passed to prepareToPlay. With latency 112,
        // the impulse at sample 10 must appear at 122, samples 0 to 121 must be silent, and the
        // peak must stay 1.
        EXPECT_EQ (buffer.getSample (0, 10 + latency), 1.0f) << latency;
        EXPECT_EQ (buffer.findMinMax (0, 0, 200).getEnd(), 1.0f);
        EXPECT_EQ (buffer.getMagnitude (0, 0, 10 + latency), 0.0f) << latency;
    }
}

TEST (ProcessorBase, aProgramTheHostDidNotChooseIsAnnounced)
{
    // Counts only the audioProcessorChanged notifications that flag programChanged; parameter
    // changes are ignored.
    struct ProgramListener : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override { programChanges += details.programChanged ? 1 : 0; }
        int programChanges = 0;
    };

    FixtureEffect effect;
    ProgramListener listener;
    effect.addListener (&listener);

    effect.loadPreset ("factory", "Mango Bass");
    // Loading Mango Bass announces once, and loading it again while it is current announces
    // nothing.
    EXPECT_EQ (listener.programChanges, 1);
    effect.loadPreset ("factory", "Mango Bass");
    EXPECT_EQ (listener.programChanges, 1);

    juce::MemoryBlock state;
    effect.loadPreset ("factory", "Default");
    effect.getStateInformation (state);
    effect.loadPreset ("factory", "Clean Air");
    effect.setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_EQ (effect.getCurrentProgram(), 0);
    // Four in all: Mango Bass, Default and Clean Air each announce one, and restoring the state
    // saved under Default announces a fourth, leaving program 0 current.
    EXPECT_EQ (listener.programChanges, 4);

    effect.removeListener (&listener);
}
