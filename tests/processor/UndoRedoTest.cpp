/*
 * Checks the effect's undo history. A knob gesture is one step and a factory preset load is one
 * step, a load that changes nothing adds no step, and restoring host state clears the history.
 * Knob turns go through a ParameterAttachment tied to the effect's undo manager, and undoOrRedo
 * takes false to undo and true to redo.
 */
#include "PresetTestSupport.h"

using UndoRedo = EffectWithTemporaryHome;

namespace
{
    // What the page's knob does through its relay's attachment.
    void turnKnob (quill::FxProcessor& e, const juce::String& id, float real)
    {
        auto& p = *e.getValueTreeState().getParameter (id);
        // Passing the undo manager makes the gesture recorded as an undo step; the value callback
        // is not needed here.
        juce::ParameterAttachment attachment (p, [] (float) {}, &e.getUndoManager());
        attachment.beginGesture();
        attachment.setValueAsPartOfGesture (real);
        attachment.endGesture();

        // Between two gestures the value tree state's timer writes the move into the tree.
        e.getValueTreeState().copyState();
    }

    // What the page's "loadPreset" does: the values as one "Preset" step.
    void loadFromPage (quill::FxProcessor& e, const juce::String& name)
    {
        e.loadPreset ("factory", name);
    }
}

TEST_F (UndoRedo, aPresetLoadIsOneStepAndAnnouncedWhenUndoneOrRedone)
{
    auto& e = effect();
    turnKnob (e, "low", 4.0f);
    loadFromPage (e, "Squawk Box");
    // A preset load, its undo and its redo each bump the serial by one (1, 2, 3), and undoing
    // keeps the preset name.
    EXPECT_EQ (e.getPresetSerial(), 1);
    EXPECT_FLOAT_EQ (valueOf ("mid"), 10.0f);

    e.undoOrRedo (false);
    EXPECT_EQ (e.getPresetSerial(), 2);
    EXPECT_FLOAT_EQ (valueOf ("low"), 4.0f);
    EXPECT_FLOAT_EQ (valueOf ("mid"), 0.0f);
    EXPECT_EQ (valueOf ("lpf"), 0.0f);
    EXPECT_EQ (e.getPresetName(), "Squawk Box");

    e.undoOrRedo (true);
    EXPECT_EQ (e.getPresetSerial(), 3);
    EXPECT_FLOAT_EQ (valueOf ("mid"), 10.0f);
    EXPECT_FLOAT_EQ (valueOf ("low"), 0.0f);
}

TEST_F (UndoRedo, aKnobGestureIsOneStepOfItsOwn)
{
    auto& e = effect();
    turnKnob (e, "high", 3.0f);
    turnKnob (e, "mid", -6.0f);

    e.undoOrRedo (false);
    EXPECT_FLOAT_EQ (valueOf ("mid"), 0.0f);
    EXPECT_FLOAT_EQ (valueOf ("high"), 3.0f);
    // Undoing a knob step leaves the serial at 0, unlike undoing a preset step.
    EXPECT_EQ (e.getPresetSerial(), 0);

    e.undoOrRedo (true);
    EXPECT_FLOAT_EQ (valueOf ("mid"), -6.0f);
}

TEST_F (UndoRedo, aPresetThatChangesNothingLeavesNoStep)
{
    auto& e = effect();
    turnKnob (e, "output", 2.0f);
    loadFromPage (e, "Default");   // a real step: output returns to 0
    loadFromPage (e, "Default");   // nothing to change

    e.undoOrRedo (false);
    EXPECT_FLOAT_EQ (valueOf ("output"), 2.0f);

    const auto sequence = e.getBulkUpdateSequence();
    e.undoOrRedo (false);
    e.undoOrRedo (false); // nothing left: still a bulk update, nothing else
    // The two undo calls together advance the bulk update sequence by four, counting the call made
    // with an empty history. The knob step is undone, which brings output back to 0.
    EXPECT_EQ (e.getBulkUpdateSequence(), sequence + 4);
    EXPECT_FLOAT_EQ (valueOf ("output"), 0.0f);
}

TEST_F (UndoRedo, aHostStateRestoreClearsTheHistory)
{
    auto& e = effect();
    turnKnob (e, "drive", 0.9f);
    juce::MemoryBlock state;
    e.getStateInformation (state);
    e.undoOrRedo (false);
    ASSERT_TRUE (e.getUndoManager().canRedo());

    // The restore follows an undo, so there is redo history. It clears both directions while
    // applying the saved drive of 0.9.
    e.setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_FALSE (e.getUndoManager().canUndo());
    EXPECT_FALSE (e.getUndoManager().canRedo());
    EXPECT_FLOAT_EQ (valueOf ("drive"), 0.9f);
}
