#include "processor/StateDocument.h"
#include "common/ExactlyEqual.h"

namespace quill::stateDocument
{

namespace
{
    // A damaged state must not put a non-number into a parameter: non-finite
    // values are dropped (the framework then applies the default) and the rest
    // are kept inside the parameter's range. The framework takes a value from
    // every child that carries a parameter's id, whatever its tag, so every such
    // child is cleaned.
    void sanitiseParameterValues (juce::ValueTree& state, juce::AudioProcessorValueTreeState& parameters)
    {
        for (auto child : state)
        {
            if (! child.hasProperty ("id") || ! child.hasProperty ("value"))
                continue;

            const auto value = static_cast<double> (child.getProperty ("value"));

            if (! std::isfinite (value))
                child.removeProperty ("value", nullptr);
            else if (auto* parameter = parameters.getParameter (child.getProperty ("id").toString()))
            {
                const auto& range = parameter->getNormalisableRange();
                const auto limited = juce::jlimit (static_cast<double> (range.start), static_cast<double> (range.end), value);

                if (! exactlyEqual (limited, value))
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

void write (const juce::ValueTree& state, juce::MemoryBlock& destData)
{
    if (auto xml = state.createXml())
        juce::AudioProcessor::copyXmlToBinary (*xml, destData);
}

std::optional<juce::ValueTree> read (const void* data, int sizeInBytes, juce::AudioProcessorValueTreeState& parameters)
{
    if (isCutShort (data, sizeInBytes))
        return std::nullopt;

    const auto xml = juce::AudioProcessor::getXmlFromBinary (data, sizeInBytes);
    if (xml == nullptr || ! xml->hasTagName (parameters.state.getType()))
        return std::nullopt;

    auto restored = juce::ValueTree::fromXml (*xml);
    if (! restored.isValid())
        return std::nullopt;

    sanitiseParameterValues (restored, parameters);
    return restored;
}

} // namespace quill::stateDocument
