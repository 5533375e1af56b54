#pragma once

#include "processor/FxProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace quill
{

/** The effect's editor window. */
class WebEditor : public juce::AudioProcessorEditor
{
public:
    explicit WebEditor (FxProcessor& processor);
    ~WebEditor() override;

    void paint (juce::Graphics& g) override;

private:
    FxProcessor& processor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WebEditor)
};

} // namespace quill
