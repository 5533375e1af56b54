// Writes the module's page resources into a folder, one file per resource under
// its original name, exactly as the editor serves them; page tests serve that folder.
#include "editor/WebEditor.h"

#include <BinaryData.h>

#include <iostream>

int main (int argc, char* argv[])
{
    if (argc != 2)
    {
        std::cerr << "usage: tamberlin-resource-dump <folder>\n";
        return 2;
    }

    const juce::File folder (juce::File::getCurrentWorkingDirectory().getChildFile (juce::CharPointer_UTF8 (argv[1])));
    folder.deleteRecursively();

    if (! folder.createDirectory())
    {
        std::cerr << "cannot create " << folder.getFullPathName() << "\n";
        return 1;
    }

    auto* manifest = new juce::DynamicObject();

    for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
    {
        const juce::String name (BinaryData::originalFilenames[i]);
        const auto resource = quill::WebEditor::getResource ("/" + name);

        if (! resource.has_value()
            || ! folder.getChildFile (name).replaceWithData (resource->data.data(), resource->data.size()))
        {
            std::cerr << "cannot write " << name << "\n";
            return 1;
        }

        manifest->setProperty (name, resource->mimeType);
    }

    folder.getChildFile ("resources.manifest").replaceWithText (juce::JSON::toString (juce::var (manifest)));
    std::cout << BinaryData::namedResourceListSize << " resources written to " << folder.getFullPathName() << "\n";
    return 0;
}
