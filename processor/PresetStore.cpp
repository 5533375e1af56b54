/*
 * Holds the factory presets and keep list read from one JSON document, and reads, writes and
 * deletes user presets as JSON files in a folder per plugin under the user's Music directory. A
 * name passes through legalPresetName and presetFileIn before any file is touched, and a path that
 * would leave the folder is refused. A save writes the whole document to a temporary file in the
 * same folder and renames it over the target, so a failed save leaves the old file as it was. User
 * presets are not cached: each list or find scans the folder again.
 */
#include "processor/PresetStore.h"
#include "processor/ValueSets.h"
#include "common/StrictJson.h"

#include <cstdio>

namespace quill
{

namespace
{
    // Cleaned names are cut to this many characters and then trimmed again, so a cut that ends on
    // spaces still leaves no trailing blanks.
    constexpr int maximumNameLength = 64;
    constexpr int presetFileVersion = 1;

    // Beyond what file names forbid, control characters have no place in a name.
    juce::String legalPresetName (const juce::String& name)
    {
        juce::String cleaned;

        // Tab, newline and any other character below 0x20, and DEL, are dropped from what
        // createLegalFileName returns.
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
        // If the joined path does not resolve to a direct child of the folder, the empty File is
        // returned, and every caller treats it as failure.
        return file.getParentDirectory() == folder ? file : juce::File();
    }

    bool writeFully (const juce::File& file, const juce::String& text)
    {
        juce::FileOutputStream out (file);

        // Positioning at 0 and truncating leave nothing of any older content at that path behind
        // the new text.
        if (! out.openedOk() || ! out.setPosition (0) || out.truncate().failed())
            return false;

        if (! out.writeText (text, false, false, "\r\n"))
            return false;

        out.flush();
        // A write error that only shows when the buffer is flushed still makes this return false.
        return out.getStatus().wasOk();
    }

    // The old file is replaced only by a complete new one. The temporary file has
    // a short name of its own (one named after the target passes the file system's
    // 255 bytes for a long name), and rename replaces a file but fails on a folder,
    // empty or not, where the framework's replacement would delete an empty one.
    bool replaceWithText (const juce::File& target, const juce::String& text)
    {
        // The random hex part and the leading dot keep the temporary name short and apart from
        // preset names, and the file is created nowhere yet.
        const auto temporary = target.getParentDirectory()
                                   .getNonexistentChildFile (".save" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt()), ".tmp", false);

        // The rename runs only after a complete write; if either step fails the temporary is
        // removed, so no .tmp file is left behind.
        if (writeFully (temporary, text)
            && std::rename (temporary.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0)
            return true;

        temporary.deleteFile();
        return false;
    }
}

PresetStore::PresetStore (juce::String name)
    : pluginName (std::move (name))
{
}

//==============================================================================
void PresetStore::loadFactoryPresets (const juce::String& json)
{
    const auto document = juce::JSON::parse (json);

    // Each id is added once, after the "bypass" the list starts with; a missing or non-array
    // "keep" adds nothing.
    if (const auto* keep = document.getProperty ("keep", {}).getArray())
        for (const auto& id : *keep)
            keepIds.addIfNotAlreadyThere (id.toString());

    // Entries are appended in document order, with no check for duplicates: a missing name reads
    // as "", and values that are not an object give an empty set.
    if (const auto* presets = document.getProperty ("presets", {}).getArray())
        for (const auto& entry : *presets)
            factoryPresets.push_back ({ entry.getProperty ("name", {}).toString(),
                                        entry.getProperty ("category", {}).toString(),
                                        valueSet::fromVar (entry.getProperty ("values", {})) });
}

int PresetStore::findFactoryPreset (const juce::String& name) const
{
    // The first preset with exactly that name wins; -1 means none.
    for (size_t i = 0; i < factoryPresets.size(); ++i)
        if (factoryPresets[i].name == name)
            return static_cast<int> (i);

    return -1;
}

juce::String PresetStore::firstFactoryName() const
{
    return factoryPresets.empty() ? juce::String ("Default") : factoryPresets.front().name;
}

//==============================================================================
juce::File PresetStore::getUserPresetFolder() const
{
    return juce::File::getSpecialLocation (juce::File::userMusicDirectory)
        .getChildFile ("Quillmoor")
        .getChildFile (pluginName)
        .getChildFile ("Presets");
}

std::vector<Preset> PresetStore::listUserPresets() const
{
    std::vector<Preset> presets;

    // Only .json files directly in the folder are read, not those in subfolders.
    for (const auto& file : getUserPresetFolder().findChildFiles (juce::File::findFiles, false, "*.json"))
    {
        const auto document = juce::JSON::parse (file.loadFileAsString());
        // A file whose text does not parse to a JSON object is skipped.
        if (document.getDynamicObject() == nullptr || document.isArray())
            continue;

        // The name is the file name, the category is always "User", and "plugin" and "version" are
        // not checked.
        presets.push_back ({ file.getFileNameWithoutExtension(), "User", valueSet::fromVar (document.getProperty ("values", {})) });
    }

    // Natural order ignoring case, so "Pad 2" sorts before "Pad 10".
    std::sort (presets.begin(), presets.end(),
               [] (const Preset& a, const Preset& b) { return a.name.compareNatural (b.name, false) < 0; });
    return presets;
}

std::optional<Preset> PresetStore::findUserPreset (const juce::String& name) const
{
    const auto presets = listUserPresets();
    // Searching from the end returns the last of several equal names in the sorted list.
    const auto match = std::find_if (presets.rbegin(), presets.rend(), [&] (const Preset& p) { return p.name == name; });

    if (match == presets.rend())
        return std::nullopt;

    return *match;
}

juce::String PresetStore::writeUserPreset (const juce::String& name, const juce::var& values) const
{
    // Trim, clean, cut to 64, trim again: "  My Pad  " is saved as "My Pad".
    const auto cleaned = legalPresetName (name.trim()).substring (0, maximumNameLength).trim();
    if (cleaned.isEmpty())
        return {};

    const auto folder = getUserPresetFolder();
    // The result is not checked; a folder that cannot be made shows up as a failed write below.
    folder.createDirectory();

    const auto target = presetFileIn (folder, cleaned);
    if (target == juce::File())
        return {};

    auto* document = new juce::DynamicObject();
    document->setProperty ("plugin", pluginName);
    document->setProperty ("version", presetFileVersion);
    document->setProperty ("values", values);

    // Returns "" when the write or rename fails; the previous file with that name is then left as
    // it was.
    if (! replaceWithText (target, toStrictJson (juce::var (document))))
        return {};

    return cleaned;
}

bool PresetStore::deleteUserPreset (const juce::String& name) const
{
    // The name gets the same character cleaning as a save but no trimming or cut, so callers pass
    // the name writeUserPreset returned.
    const auto file = presetFileIn (getUserPresetFolder(), legalPresetName (name));
    // A folder or a missing file at that path gives false without anything being deleted.
    return file != juce::File() && file.existsAsFile() && file.deleteFile();
}

} // namespace quill
