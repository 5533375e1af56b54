#include "processor/FxProcessor.h"

namespace quill
{

namespace
{
    constexpr int stateVersion = 1;

    // A damaged state must not put a non-number into a parameter: non-finite
    // values are dropped (the framework then applies the default) and the rest
    // are kept inside the parameter's range.
    void sanitiseParameterValues (juce::ValueTree& state, juce::AudioProcessorValueTreeState& apvts)
    {
        for (auto child : state)
        {
            if (! child.hasType ("PARAM") || ! child.hasProperty ("value"))
                continue;

            const auto value = static_cast<double> (child.getProperty ("value"));

            if (! std::isfinite (value))
                child.removeProperty ("value", nullptr);
            else if (auto* parameter = apvts.getParameter (child.getProperty ("id").toString()))
            {
                const auto& range = parameter->getNormalisableRange();
                const auto limited = juce::jlimit (static_cast<double> (range.start), static_cast<double> (range.end), value);

                if (limited != value)
                    child.setProperty ("value", limited, nullptr);
            }
        }
    }
}

void FxProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto state = apvts.copyState();
    state.setProperty ("version", stateVersion, nullptr);

    if (auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void FxProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto xml = getXmlFromBinary (data, sizeInBytes);
    if (xml == nullptr || ! xml->hasTagName (apvts.state.getType()))
        return;

    auto restored = juce::ValueTree::fromXml (*xml);
    if (! restored.isValid())
        return;

    sanitiseParameterValues (restored, apvts);

    const ScopedBulkUpdate bulkUpdate (*this);
    apvts.replaceState (restored);

    currentProgram = juce::jmax (0, findFactoryPreset (getPresetName()));
    if (getPresetKind() != "factory")
        currentProgram = 0;

    ++presetSerial;
}

} // namespace quill
