#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace quill::web
{

/** The parts of an address that decide where it leads. Scheme and host are
    lower-cased; the port is the scheme's default when the address names none
    (-1 for schemes without one); the path is "/" when the address has none. */
struct AddressParts
{
    juce::String scheme, host;
    int port = -1;
    juce::String pathAndQuery;

    juce::String getOrigin() const;
};

/** Splits an address that has an authority ("scheme://host:port/path?query").
    Gives nothing for addresses without one (about:, data:), for unusual
    characters in the authority, and for ports that are not plain numbers. */
std::optional<AddressParts> parseAddress (const juce::String& address);

/** "scheme://host:port" of an address, or nothing when it has no such origin. */
std::optional<juce::String> originOf (const juce::String& address);

/** True when the address lies under the base address: the same scheme, host and
    port, compared exactly, and then a path and query that start with the base's
    (case-sensitively). "http://localhost:5173.evil.example/" and
    "http://localhost:5173@evil.example/" are not under "http://localhost:5173". */
bool isAddressUnder (const juce::String& address, const juce::String& base);

} // namespace quill::web
