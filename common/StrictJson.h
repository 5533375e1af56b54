#pragma once

#include <juce_core/juce_core.h>

namespace quill
{

/** juce::JSON::toString, made strictly valid JSON: the framework writes "\a" for
    U+0007 and "undefined" for undefined values, both of which browsers and other
    parsers reject. */
juce::String toStrictJson (const juce::var& value, bool allOnOneLine = false);

} // namespace quill
