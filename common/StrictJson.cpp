#include "common/StrictJson.h"

namespace quill
{

namespace
{
    // Text outside ASCII as \u escapes (UTF-16 pairs above the BMP): the output stays
    // plain ASCII whichever framework version wrote it, and U+2028/U+2029 can't end
    // a line of the script that carries it.
    void appendUnicodeEscape (juce::String& out, juce::juce_wchar c)
    {
        const auto unit = [&out] (juce::uint32 u) { out << "\\u" << juce::String::toHexString ((int) u).paddedLeft ('0', 4); };

        if (c >= 0x10000)
        {
            const auto offset = (juce::uint32) c - 0x10000;
            unit (0xd800 + (offset >> 10));
            unit (0xdc00 + (offset & 0x3ff));
        }
        else
        {
            unit ((juce::uint32) c);
        }
    }
}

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
            // The backslash and the character after it are consumed together, so an escaped quote
            // never ends the string.
            if (c == '\\')
            {
                const auto escaped = p.getAndAdvance();
                result << (escaped == 'a' ? juce::String ("\\u0007") : juce::String ("\\") + juce::String::charToString (escaped));
                continue;
            }

            inString = (c != '"');

            if (c > 0x7f)
                appendUnicodeEscape (result, c);
            else
                result += c;
            continue;
        }

        if (c == '"')
            inString = true;

        // This is reached only outside strings, so a string holding "undefined" keeps it; the
        // pointer then skips all nine characters of the token.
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
