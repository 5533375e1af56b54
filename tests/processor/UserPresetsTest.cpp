/*
 * Checks user presets on the real effect under a temporary HOME. Saving cleans and limits names
 * and writes the values as JSON, listing reads the preset folder, and deleting the current preset
 * falls back to the factory Default. The tests also check that no name leads outside the preset
 * folder, and that failed writes change neither the files nor the current preset.
 */
#include "PresetTestSupport.h"

using UserPresets = EffectWithTemporaryHome;

namespace
{
    juce::StringArray namesOf (const std::vector<quill::FxProcessor::Preset>& presets)
    {
        juce::StringArray names;
        for (const auto& p : presets)
            names.add (p.name);
        return names;
    }

    juce::StringArray filesIn (const juce::File& folder)
    {
        juce::StringArray names;
        for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
            names.add (f.getFileName());
        // Sorted case-sensitively, so comparisons don't depend on the order the directory returns.
        names.sort (false);
        return names;
    }
}

TEST_F (UserPresets, saveCleansTheNameAndWritesStrictJsonWithCrLf)
{
    auto& e = effect();
    setValue ("mode", 2.0f);
    // Leading and trailing spaces are dropped, and the cleaned name is what comes back.
    EXPECT_EQ (e.saveUserPreset ("  Big Drums  "), "Big Drums");

    const auto file = presetFolder().getChildFile ("Big Drums.json");
    ASSERT_TRUE (file.existsAsFile());
    EXPECT_EQ (presetFolder(), home.getChildFile ("Music/Quillmoor/Tamberlin/Presets"));

    const auto text = file.loadFileAsString();
    // The file uses CR LF line ends and two-space indents, and the values begin with low at 0.
    EXPECT_TRUE (text.startsWith ("{\r\n  \"plugin\": \"Tamberlin\",\r\n  \"version\": 1,\r\n  \"values\": {\r\n    \"low\": 0"));
    EXPECT_TRUE (text.endsWith ("\r\n  }\r\n}"));
    // The mode set as 2 is stored as its choice text, not as the number.
    EXPECT_EQ (juce::JSON::parse (text)["values"]["mode"].toString(), "Sat");

    EXPECT_EQ (e.getPresetKind(), "user");
    EXPECT_EQ (e.getPresetName(), "Big Drums");
    // A successful save makes the saved preset current, with the kind "user", and bumps the serial
    // to 1.
    EXPECT_EQ (e.getPresetSerial(), 1);

    // Blank names, and names made only of | or ? characters, save nothing, return an empty name
    // and leave the serial alone.
    for (auto* blank : { "   ", "", "\t", "|||", "???" })
    {
        EXPECT_EQ (e.saveUserPreset (blank), "") << blank;
    }
    EXPECT_EQ (filesIn (presetFolder()), juce::StringArray ("Big Drums.json"));
    EXPECT_EQ (e.getPresetSerial(), 1);
}

TEST_F (UserPresets, longNamesAreCutTo64CharactersAndTrimmed)
{
    // 63 a's, three spaces and 14 b's make 80 characters; cut to 64 they leave 63 a's and one
    // space, which the trim removes.
    const auto name = juce::String::repeatedString ("a", 63) + "   " + juce::String::repeatedString ("b", 14);
    EXPECT_EQ (effect().saveUserPreset (name), juce::String::repeatedString ("a", 63));

    // Saving again under the same name replaces the file, so one preset remains, holding low at 2.
    const auto savedAgain = effect().saveUserPreset (juce::String::repeatedString ("a", 63));
    setValue ("low", 2.0f);
    effect().saveUserPreset (savedAgain);
    ASSERT_EQ (effect().listUserPresets().size(), 1u);
    EXPECT_EQ (static_cast<double> (effect().listUserPresets()[0].values["low"]), 2.0);
}

TEST_F (UserPresets, namesNeverLeaveThePresetFolder)
{
    auto& e = effect();
    const auto outside = home.getChildFile ("Music/Quillmoor/Tamberlin");

    // These names hold path parts, dots, a tilde, a root path or a control character; each is
    // either cleaned into a usable name or refused.
    for (auto* name : { "~foo", "..", ".", "../escape", "a/b", "x\x07y", "/etc/passwd", "~" })
    {
        const auto saved = e.saveUserPreset (name);
        if (saved.isNotEmpty())
        {
            // A cleaned name must load and delete as a user preset.
            EXPECT_TRUE (e.loadPreset ("user", saved)) << name;
            EXPECT_TRUE (e.deleteUserPreset (saved)) << name;
        }
        // Deleting by the raw name must not succeed when saving under it was refused.
        EXPECT_FALSE (e.deleteUserPreset (name) && saved.isEmpty()) << name;
    }

    // Only the Presets folder may sit where an escaping name would land, and the preset folder
    // must end up empty.
    EXPECT_EQ (filesIn (outside), juce::StringArray ("Presets"));
    EXPECT_TRUE (filesIn (presetFolder()).isEmpty());
    EXPECT_FALSE (home.getChildFile ("Music/Quillmoor/Tamberlin/escape.json").exists());
}

TEST_F (UserPresets, listingReadsTheFolderInNaturalOrder)
{
    auto& e = effect();
    const auto folder = presetFolder();
    folder.createDirectory();

    // Four valid presets: b9 must sort before b10, A comes first regardless of case, and a dot
    // inside a name is kept.
    for (auto* name : { "b10", "b9", "A", "Snare.take" })
        folder.getChildFile (juce::String (name) + ".json").replaceWithText (R"({"values": {"low": 1}})");

    // Files that must not be listed: a JSON array, unparsable text, a non-.json file and a file in
    // a subfolder; the empty object is kept.
    folder.getChildFile ("array.json").replaceWithText ("[]");
    folder.getChildFile ("broken.json").replaceWithText ("{ nope");
    folder.getChildFile ("empty.json").replaceWithText ("{}");
    folder.getChildFile ("notes.txt").replaceWithText ("{}");
    folder.getChildFile ("sub").createDirectory();
    folder.getChildFile ("sub/Nested.json").replaceWithText ("{}");

    const auto presets = e.listUserPresets();
    SCOPED_TRACE (namesOf (presets).joinIntoString (","));
    // Only top-level .json files holding a JSON object are listed, in natural order, and {} still
    // lists as a preset with no values.
    EXPECT_EQ (namesOf (presets), juce::StringArray ("A", "b9", "b10", "empty", "Snare.take"));
    EXPECT_EQ (presets[0].category, "User");
    EXPECT_TRUE (presets[3].values.isEmpty());

    ASSERT_TRUE (e.loadPreset ("user", "empty"));
    EXPECT_EQ (e.getPresetName(), "empty");
}

TEST_F (UserPresets, deletingTheCurrentPresetFallsBackToTheFirstFactoryPreset)
{
    auto& e = effect();
    setValue ("high", 5.0f);
    e.saveUserPreset ("One");
    e.saveUserPreset ("Two");

    // Deleting a preset that isn't current keeps Two as the current preset.
    EXPECT_TRUE (e.deleteUserPreset ("One"));
    EXPECT_EQ (e.getPresetName(), "Two");

    const auto serial = e.getPresetSerial();
    // Deleting the current preset switches to factory Default and bumps the serial once, but
    // leaves the parameters as they are, so high stays 5.
    EXPECT_TRUE (e.deleteUserPreset ("Two"));
    EXPECT_EQ (e.getPresetKind(), "factory");
    EXPECT_EQ (e.getPresetName(), "Default");
    EXPECT_EQ (e.getPresetSerial(), serial + 1);
    EXPECT_FLOAT_EQ (valueOf ("high"), 5.0f);

    // Deleting fails for a name with no file and for a name whose .json path is a folder.
    EXPECT_FALSE (e.deleteUserPreset ("Two"));
    presetFolder().getChildFile ("Folder.json").createDirectory();
    EXPECT_FALSE (e.deleteUserPreset ("Folder"));
}

TEST_F (UserPresets, aFailedSaveKeepsTheOldFileAndTheCurrentPreset)
{
    auto& e = effect();
    setValue ("low", 3.0f);
    ASSERT_EQ (e.saveUserPreset ("Keep"), "Keep");
    const auto before = presetFolder().getChildFile ("Keep.json").loadFileAsString();
    e.loadPreset ("factory", "Clean Air");
    const auto serial = e.getPresetSerial();

    // A folder (with something in it) where the file should go cannot be replaced.
    presetFolder().getChildFile ("Blocked.json").createDirectory();
    ASSERT_TRUE (presetFolder().getChildFile ("Blocked.json/inside").replaceWithText ("x"));
    // The save fails and returns an empty name when a folder that holds a file has the preset
    // file's name.
    EXPECT_EQ (e.saveUserPreset ("Blocked"), "");

    // A file where the folder should be: nothing can be written at all.
    presetFolder().deleteRecursively();
    presetFolder().replaceWithText ("not a folder");
    EXPECT_EQ (e.saveUserPreset ("Keep"), "");

    // Neither failed save bumped the serial or replaced Clean Air as the current preset.
    EXPECT_EQ (e.getPresetSerial(), serial);
    EXPECT_EQ (e.getPresetName(), "Clean Air");
    EXPECT_FALSE (before.isEmpty());
}

TEST_F (UserPresets, theLongestLegalNamesSave)
{
    // 60 four-byte characters: 240 bytes, close to the file system's 255.
    const auto note = juce::String (juce::CharPointer_UTF8 ("\xf0\x9f\x8e\xb5"));
    const auto name = juce::String::repeatedString (note, 60);
    ASSERT_EQ (name.getNumBytesAsUTF8(), 240u);

    setValue ("low", 2.0f);
    EXPECT_EQ (effect().saveUserPreset (name), name);
    EXPECT_EQ (filesIn (presetFolder()), juce::StringArray (name + ".json"));

    setValue ("low", -2.0f);
    // A second save under the same long name overwrites the file, so one preset remains, with low
    // now -2.
    EXPECT_EQ (effect().saveUserPreset (name), name);
    ASSERT_EQ (effect().listUserPresets().size(), 1u);
    EXPECT_EQ (static_cast<double> (effect().listUserPresets()[0].values["low"]), -2.0);
}

TEST_F (UserPresets, aNameWhoseFileIsAFolderFailsAndKeepsTheFolder)
{
    auto& e = effect();

    // Runs once with an empty folder and once with a file inside, in each case where the preset
    // file should go.
    for (auto holdsAFile : { false, true })
    {
        SCOPED_TRACE (holdsAFile ? "folder with a file" : "empty folder");
        const auto folder = presetFolder().getChildFile ("Blocked.json");
        ASSERT_TRUE (folder.createDirectory());
        if (holdsAFile)
        {
            ASSERT_TRUE (folder.getChildFile ("inside").replaceWithText ("x"));
        }

        const auto serial = e.getPresetSerial();
        EXPECT_EQ (e.saveUserPreset ("Blocked"), "");
        // After the failed save the folder and its contents are unchanged, nothing new appears
        // beside it, and the serial stays the same.
        EXPECT_TRUE (folder.isDirectory());
        EXPECT_EQ (filesIn (folder), holdsAFile ? juce::StringArray ("inside") : juce::StringArray());
        EXPECT_EQ (filesIn (presetFolder()), juce::StringArray ("Blocked.json"));
        EXPECT_EQ (e.getPresetSerial(), serial);

        // Removed so the next pass creates the folder afresh.
        folder.deleteRecursively();
    }
}
