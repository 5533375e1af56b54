#include "processor/StrictJson.h"

namespace quill
{

juce::String toStrictJson (const juce::var& value, bool allOnOneLine)
{
    const auto text = juce::JSON::toString (value, allOnOneLine);
    const juce::StringRef undefinedToken ("undefined");

    juce::String result;
    result.preallocateBytes (text.getNumBytesAsUTF8() + 16);

    bool inString = false;

    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto here = p;
        const auto c = p.getAndAdvance();

        if (inString)
        {
            if (c == '\\')
            {
                // The escaped character is consumed together with its backslash, so an escaped
                // quote does not end the string.
                const auto escaped = p.getAndAdvance();
                result << (escaped == 'a' ? juce::String ("\\u0007") : juce::String ("\\") + juce::String::charToString (escaped));
                continue;
            }

            inString = (c != '"');
            result += c;
            continue;
        }

        if (c == '"')
            inString = true;

        // Only outside strings, so a string value that contains "undefined" is kept.
        if (c == 'u' && here.compareUpTo (undefinedToken.text, undefinedToken.length()) == 0)
        {
            result << "null";
            p = here + undefinedToken.length();
            continue;
        }

        result += c;
    }

    return result;
}

} // namespace quill
