/*
 * Serves files compiled into the binary to the embedded page. getResource strips any query from
 * the requested path, matches an embedded file by base name alone, and copies its bytes.
 * mimeTypeForExtension then picks the content type from the file's extension.
 */
#include "editor/WebEditor.h"

#include <BinaryData.h>

#include <map>

namespace quill
{

const char* WebEditor::mimeTypeForExtension (const juce::String& extension)
{
    // The input is lowercased before the lookup. Anything unlisted falls back to
    // application/octet-stream.
    static const std::map<juce::String, const char*> mimeTypes {
        { "html",  "text/html" },
        { "js",    "text/javascript" },
        { "css",   "text/css" },
        { "svg",   "image/svg+xml" },
        { "png",   "image/png" },
        { "webp",  "image/webp" },
        { "jpg",   "image/jpeg" },
        { "json",  "application/json" },
        { "woff2", "font/woff2" },
    };

    const auto found = mimeTypes.find (extension.toLowerCase());
    return found != mimeTypes.end() ? found->second : "application/octet-stream";
}

std::optional<web::Resource> WebEditor::getResource (const juce::String& path)
{
    // Drops the query, so "/app.js?v=2" becomes "/app.js". An empty path, or "/" alone, serves
    // index.html.
    auto file = path.upToFirstOccurrenceOf ("?", false, false);

    if (file.isEmpty() || file == "/")
        file = "/index.html";

    // Folders are ignored: the page's "../juce/index.js" is found by its base name.
    const auto baseName = file.fromLastOccurrenceOf ("/", false, false);

    // This is a linear scan, and the first embedded file with that base name wins. Same-named
    // files in different folders cannot both be reached.
    for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
    {
        if (baseName != BinaryData::originalFilenames[i])
            continue;

        int size = 0;
        const auto* data = BinaryData::getNamedResource (BinaryData::namedResourceList[i], size);
        const auto* bytes = reinterpret_cast<const std::byte*> (data);

        web::Resource resource;
        // A null pointer from the lookup gives an empty body rather than no resource.
        resource.data.assign (bytes, bytes + (data != nullptr ? size : 0));
        // With no dot, the whole base name is passed as the extension. An extensionless file
        // therefore gets octet-stream unless its name happens to be a listed key.
        resource.mimeType = mimeTypeForExtension (baseName.containsChar ('.') ? baseName.fromLastOccurrenceOf (".", false, false)
                                                                              : baseName);
        return resource;
    }

    return std::nullopt;
}

} // namespace quill
