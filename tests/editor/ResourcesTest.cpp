#include "editor/WebEditor.h"

#include <BinaryData.h>
#include <gtest/gtest.h>

TEST (Resources, requestsAreServedByBaseName)
{
    struct Case { const char* path; const char* file; const char* mime; };

    const Case cases[] = {
        { "",                  "index.html",   "text/html" },
        { "/",                 "index.html",   "text/html" },
        { "?x=1",              "index.html",   "text/html" },
        { "/index.html?v=3",   "index.html",   "text/html" },
        { "/quill/quill.js",   "quill.js",     "text/javascript" },
        { "/anything/quill.js","quill.js",     "text/javascript" },
        { "quill.js",          "quill.js",     "text/javascript" },
        { "/juce/index.js",    "index.js",     "text/javascript" },
        { "/presets.json",     "presets.json", "application/json" },
        { "/fonts/josefin-sans-700.woff2", "josefin-sans-700.woff2", "font/woff2" },
        { "/assets/knob-light.png", "knob-light.png", "image/png" },
    };

    for (const auto& c : cases)
    {
        const auto resource = quill::WebEditor::getResource (c.path);
        const juce::String name (c.file);

        int index = -1;
        for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
            if (name == BinaryData::originalFilenames[i])
                index = i;

        if (index < 0)
        {
            // The page's own files arrive as they are written; the table follows ui/.
            EXPECT_FALSE (resource.has_value()) << c.path;
            continue;
        }

        ASSERT_TRUE (resource.has_value()) << c.path;
        EXPECT_EQ (resource->mimeType, c.mime) << c.path;

        int size = 0;
        const auto* data = BinaryData::getNamedResource (BinaryData::namedResourceList[index], size);
        ASSERT_EQ ((int) resource->data.size(), size) << c.path;
        EXPECT_EQ (0, std::memcmp (resource->data.data(), data, (size_t) size)) << c.path;
    }
}

TEST (Resources, unknownOrFolderPathsAreNotServed)
{
    for (auto* path : { "/assets/", "/index.html/", "/INDEX.HTML", "/favicon.ico", "/presets_json", "/../../etc/passwd" })
        EXPECT_FALSE (quill::WebEditor::getResource (path).has_value()) << path;
}

// A browser runs a module script only when it comes with a script type, and takes styles,
// pictures and typefaces by their types too: no file of the page may go out as mere bytes.
TEST (Resources, everyFileOfThePageIsServedWithATypeTheBrowserAccepts)
{
    for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
    {
        const juce::String name (BinaryData::originalFilenames[i]);
        const auto resource = quill::WebEditor::getResource ("/" + name);
        ASSERT_TRUE (resource.has_value()) << name;
        EXPECT_NE (resource->mimeType, "application/octet-stream") << name;

        if (name.endsWith (".js"))
        {
            EXPECT_EQ (resource->mimeType, "text/javascript") << name;
        }
    }
}

TEST (Resources, extensionsAreMatchedWithoutCaseAndUnknownOnesAreMereBytes)
{
    struct Case { const char* extension; const char* mime; };

    for (auto c : { Case { "JS", "text/javascript" }, Case { "Woff2", "font/woff2" },
                    Case { "jpeg", "application/octet-stream" }, Case { "woff", "application/octet-stream" },
                    Case { "", "application/octet-stream" } })
        EXPECT_STREQ (quill::WebEditor::mimeTypeForExtension (c.extension), c.mime) << c.extension;
}

TEST (Resources, lookupByResourceName)
{
    int size = -1;
    EXPECT_NE (BinaryData::getNamedResource ("presets_json", size), nullptr);
    EXPECT_EQ (size, juce::File (TAMBERLIN_SOURCE_DIR "/ui/presets.json").getSize());

    for (auto* name : { static_cast<const char*> (nullptr), "", "presets.json" })
    {
        size = -1;
        EXPECT_EQ (BinaryData::getNamedResource (name, size), nullptr);
        EXPECT_EQ (size, 0);
    }

    // Every file of the table is found under its resource name and no two share a base name.
    juce::StringArray names;
    for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
    {
        names.addIfNotAlreadyThere (BinaryData::originalFilenames[i]);
        auto expected = juce::String (BinaryData::originalFilenames[i]).removeCharacters ("-").replaceCharacter ('.', '_');
        EXPECT_EQ (expected, BinaryData::namedResourceList[i]);
    }
    EXPECT_EQ (names.size(), BinaryData::namedResourceListSize);
}
