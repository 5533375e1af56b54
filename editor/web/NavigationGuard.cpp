#include "editor/web/NavigationGuard.h"

namespace quill::web
{

namespace
{
    bool isSchemeText (const juce::String& scheme)
    {
        if (scheme.isEmpty() || ! juce::CharacterFunctions::isLetter (scheme[0]))
            return false;

        return scheme.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+.-");
    }

    // Anything a lenient parser might read differently from the browser's: the
    // backslash that browsers take for a slash, escapes, spaces, controls, non-ASCII.
    bool hasAmbiguousCharacters (const juce::String& authority)
    {
        for (auto p = authority.getCharPointer(); ! p.isEmpty();)
        {
            const auto c = p.getAndAdvance();

            if (c <= ' ' || c >= 0x7f || c == '\\' || c == '%')
                return true;
        }

        return false;
    }

    int defaultPortFor (const juce::String& scheme)
    {
        if (scheme == "http" || scheme == "ws")    return 80;
        if (scheme == "https" || scheme == "wss")  return 443;
        return -1;
    }

    std::optional<int> parsePort (const juce::String& text, const juce::String& scheme)
    {
        if (text.isEmpty())
            return defaultPortFor (scheme);

        if (text.length() > 5 || ! text.containsOnly ("0123456789"))
            return {};

        const auto port = text.getIntValue();

        if (port > 65535)
            return {};

        return port;
    }
}

juce::String AddressParts::getOrigin() const
{
    return scheme + "://" + host + (port >= 0 ? ":" + juce::String (port) : juce::String());
}

std::optional<AddressParts> parseAddress (const juce::String& address)
{
    const auto colon = address.indexOfChar (':');

    if (colon <= 0)
        return {};

    AddressParts parts;
    parts.scheme = address.substring (0, colon);

    if (! isSchemeText (parts.scheme) || address.substring (colon + 1, colon + 3) != "//")
        return {};

    parts.scheme = parts.scheme.toLowerCase();

    const auto rest = address.substring (colon + 3).upToFirstOccurrenceOf ("#", false, false);
    auto authorityEnd = rest.length();

    for (auto delimiter : { '/', '?' })
    {
        const auto index = rest.indexOfChar (delimiter);

        if (index >= 0)
            authorityEnd = juce::jmin (authorityEnd, index);
    }

    const auto authority = rest.substring (0, authorityEnd);

    if (hasAmbiguousCharacters (authority))
        return {};

    const auto hostAndPort = authority.fromLastOccurrenceOf ("@", false, false);
    juce::String host, portText;

    if (hostAndPort.startsWithChar ('['))
    {
        const auto close = hostAndPort.indexOfChar (']');

        if (close < 0)
            return {};

        host = hostAndPort.substring (0, close + 1);
        const auto after = hostAndPort.substring (close + 1);

        if (after.isNotEmpty() && ! after.startsWithChar (':'))
            return {};

        portText = after.substring (1);
    }
    else
    {
        host = hostAndPort.upToFirstOccurrenceOf (":", false, false);
        portText = hostAndPort.fromFirstOccurrenceOf (":", false, false);
    }

    if (host.isEmpty() || host.containsChar ('@'))
        return {};

    const auto port = parsePort (portText, parts.scheme);

    if (! port.has_value())
        return {};

    parts.host = host.toLowerCase();
    parts.port = *port;
    parts.pathAndQuery = rest.substring (authorityEnd);

    if (! parts.pathAndQuery.startsWithChar ('/'))
        parts.pathAndQuery = "/" + parts.pathAndQuery;

    return parts;
}

std::optional<juce::String> originOf (const juce::String& address)
{
    if (auto parts = parseAddress (address))
        return parts->getOrigin();

    return {};
}

bool isAddressUnder (const juce::String& address, const juce::String& base)
{
    const auto target = parseAddress (address);
    const auto root = parseAddress (base);

    if (! target.has_value() || ! root.has_value())
        return false;

    return target->scheme == root->scheme
        && target->host == root->host
        && target->port == root->port
        && target->pathAndQuery.startsWith (root->pathAndQuery);
}

} // namespace quill::web
