#include "editor/WebEditor.h"

namespace quill
{

WebEditor::WebEditor (FxProcessor& p)
    : juce::AudioProcessorEditor (p), processor (p)
{
    setSize (864, 683);
}

WebEditor::~WebEditor() = default;

void WebEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (28, 28, 28));
    g.setColour (juce::Colour (0xfff7ecd2));
    g.setFont (28.0f);
    g.drawText (processor.getName(), getLocalBounds(), juce::Justification::centred);
}

} // namespace quill
