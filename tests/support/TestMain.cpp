#include <juce_events/juce_events.h>
#include <gtest/gtest.h>

// The processor's value sets and undo steps behave differently on the message
// thread, so the tests run on an initialised framework with this thread as it.
int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI framework;
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
