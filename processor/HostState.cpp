#include "processor/FxProcessor.h"

namespace quill
{

namespace
{
    constexpr int stateVersion = 1;

    // A damaged state must not put a non-number into a parameter: non-finite
    // values are dropped (the framework then applies the default) and the rest
    // are kept inside the parameter's range. The framework takes a value from
    // every child that carries a parameter's id, whatever its tag, so every such
    // child is cleaned.
    void sanitiseParameterValues (juce::ValueTree& state, juce::AudioProcessorValueTreeState& apvts)
    {
        for (auto child : state)
        {
            if (! child.hasProperty ("id") || ! child.hasProperty ("value"))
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

    // The framework's XML reader takes a document that stops inside the root's start
    // tag ("<STATE presetKi") for a complete, empty element, so a truncated state
    // would reset every parameter. A complete document ends with '>'.
    bool isCutShort (const void* data, int sizeInBytes)
    {
        constexpr int headerSize = 8;
        constexpr juce::uint32 binaryXmlMagic = 0x21324356;

        if (sizeInBytes <= headerSize)
            return false;

        const auto* bytes = static_cast<const juce::uint8*> (data);

        if (juce::ByteOrder::littleEndianInt (bytes) != binaryXmlMagic)
            return false;

        const auto length = static_cast<int> (juce::ByteOrder::littleEndianInt (bytes + 4));
        auto end = headerSize + juce::jmin (juce::jmax (0, length), sizeInBytes - headerSize);

        while (end > headerSize && (bytes[end - 1] == 0 || juce::CharacterFunctions::isWhitespace ((char) bytes[end - 1])))
            --end;

        return end > headerSize && bytes[end - 1] != '>';
    }
}

void FxProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto state = apvts.copyState();
    state.setProperty ("version", stateVersion, nullptr);
    state.setProperty ("presetKind", getPresetKind(), nullptr);
    state.setProperty ("presetName", getPresetName(), nullptr);

    if (auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void FxProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (isCutShort (data, sizeInBytes))
        return;

    const auto xml = getXmlFromBinary (data, sizeInBytes);
    if (xml == nullptr || ! xml->hasTagName (apvts.state.getType()))
        return;

    auto restored = juce::ValueTree::fromXml (*xml);
    if (! restored.isValid())
        return;

    sanitiseParameterValues (restored, apvts);

    {
        const ScopedBulkUpdate bulkUpdate (*this);
        apvts.replaceState (restored);

        const auto* name = restored.getPropertyPointer ("presetName");
        storePresetInfo (restored.getProperty ("presetKind", "factory").toString(),
                         name != nullptr ? std::optional<juce::String> (name->toString()) : std::nullopt);

        currentProgram = juce::jmax (0, findFactoryPreset (getPresetName()));
        if (getPresetKind() != "factory")
            currentProgram = 0;

        ++presetSerial;
    }

    announceProgram();
}

} // namespace quill
