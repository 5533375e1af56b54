#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <vector>

namespace quill::web
{

/** One answer of the page's resource provider: the bytes and their MIME type. */
struct Resource
{
    std::vector<std::byte> data;
    juce::String mimeType;
};

} // namespace quill::web
