#include "processor/FxProcessor.h"
#include "common/StrictJson.h"

#include <cstdio>

namespace quill
{

namespace
{
    constexpr int maximumNameLength = 64;
    constexpr int presetFileVersion = 1;

    // Beyond what file names forbid, control characters have no place in a name.
    juce::String legalPresetName (const juce::String& name)
    {
        juce::String cleaned;

        for (auto c : juce::File::createLegalFileName (name))
            if (c >= 0x20 && c != 0x7f)
                cleaned += c;

        return cleaned;
    }

    // A plain child of the folder: built by hand because getChildFile would take
    // ".." as the parent and a leading "~" as another user's home.
    juce::File presetFileIn (const juce::File& folder, const juce::String& legalName)
    {
        const auto file = juce::File (folder.getFullPathName() + juce::File::getSeparatorString() + legalName + ".json");
        return file.getParentDirectory() == folder ? file : juce::File();
    }

    bool writeFully (const juce::File& file, const juce::String& text)
    {
        juce::FileOutputStream out (file);

        if (! out.openedOk() || ! out.setPosition (0) || out.truncate().failed())
            return false;

        if (! out.writeText (text, false, false, "\r\n"))
            return false;

        out.flush();
        return out.getStatus().wasOk();
    }

    // The old file is replaced only by a complete new one. The temporary file has
    // a short name of its own (one named after the target passes the file system's
    // 255 bytes for a long name), and rename replaces a file but fails on a folder,
    // empty or not, where the framework's replacement would delete an empty one.
    bool replaceWithText (const juce::File& target, const juce::String& text)
    {
        const auto temporary = target.getParentDirectory()
                                   .getNonexistentChildFile (".save" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt()), ".tmp", false);

        if (writeFully (temporary, text)
            && std::rename (temporary.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0)
            return true;

        temporary.deleteFile();
        return false;
    }
}

juce::File FxProcessor::getUserPresetFolder() const
{
    return juce::File::getSpecialLocation (juce::File::userMusicDirectory)
        .getChildFile ("Quillmoor")
        .getChildFile (getName())
        .getChildFile ("Presets");
}

std::vector<FxProcessor::Preset> FxProcessor::listUserPresets() const
{
    std::vector<Preset> presets;

    for (const auto& file : getUserPresetFolder().findChildFiles (juce::File::findFiles, false, "*.json"))
    {
        const auto document = juce::JSON::parse (file.loadFileAsString());
        if (document.getDynamicObject() == nullptr || document.isArray())
            continue;

        presets.push_back ({ file.getFileNameWithoutExtension(), "User", valuesFromVar (document.getProperty ("values", {})) });
    }

    std::sort (presets.begin(), presets.end(),
               [] (const Preset& a, const Preset& b) { return a.name.compareNatural (b.name, false) < 0; });
    return presets;
}

juce::String FxProcessor::saveUserPreset (const juce::String& name)
{
    const auto cleaned = legalPresetName (name.trim()).substring (0, maximumNameLength).trim();
    if (cleaned.isEmpty())
        return {};

    const auto folder = getUserPresetFolder();
    folder.createDirectory();

    const auto target = presetFileIn (folder, cleaned);
    if (target == juce::File())
        return {};

    auto* document = new juce::DynamicObject();
    document->setProperty ("plugin", getName());
    document->setProperty ("version", presetFileVersion);
    document->setProperty ("values", currentValues());

    if (! replaceWithText (target, toStrictJson (juce::var (document))))
        return {};

    setPresetInfo ("user", cleaned);
    return cleaned;
}

bool FxProcessor::deleteUserPreset (const juce::String& name)
{
    const auto file = presetFileIn (getUserPresetFolder(), legalPresetName (name));

    if (file == juce::File() || ! file.existsAsFile() || ! file.deleteFile())
        return false;

    if (getPresetKind() == "user" && getPresetName() == name)
        setPresetInfo ("factory", factoryPresets.empty() ? juce::String ("Default") : factoryPresets.front().name);

    return true;
}

} // namespace quill
