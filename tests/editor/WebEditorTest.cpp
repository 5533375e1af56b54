#include "editor/WebEditor.h"
#include "processor/PresetTestSupport.h"

#include <thread>

namespace
{
    // "2026-12-16T14:06:41.123+01:00 " or "...123Z ": local time with milliseconds and offset.
    bool startsWithLocalTimeStamp (const juce::String& line)
    {
        const juce::String shape ("dddd-dd-ddTdd:dd:dd.ddd");

        if (line.length() < shape.length() + 2)
            return false;

        for (int i = 0; i < shape.length(); ++i)
            if (shape[i] == 'd' ? ! juce::CharacterFunctions::isDigit (line[i]) : line[i] != shape[i])
                return false;

        const auto rest = line.substring (shape.length());

        if (rest.startsWith ("Z "))
            return true;

        const juce::String offset ("+dd:dd ");
        if (rest.length() < offset.length() || (rest[0] != '+' && rest[0] != '-'))
            return false;

        for (int i = 1; i < offset.length(); ++i)
            if (offset[i] == 'd' ? ! juce::CharacterFunctions::isDigit (rest[i]) : rest[i] != offset[i])
                return false;

        return true;
    }

    juce::var call (const quill::WebEditor::NativeFunctionTable& table, const char* name, juce::Array<juce::var> arguments = {})
    {
        for (const auto& [functionName, function] : table)
        {
            if (functionName.toString() == name)
            {
                juce::var answer ("no answer");
                int answers = 0;
                function (arguments, [&] (juce::var result) { answer = std::move (result); ++answers; });
                EXPECT_EQ (answers, 1) << name;
                return answer;
            }
        }

        ADD_FAILURE() << "no native function " << name;
        return {};
    }

    juce::StringArray keysOf (const juce::var& object)
    {
        juce::StringArray keys;
        for (const auto& property : object.getDynamicObject()->getProperties())
            keys.add (property.name.toString());
        return keys;
    }
}

class WebEditorTest : public EffectWithTemporaryHome
{
protected:
    void SetUp() override
    {
        EffectWithTemporaryHome::SetUp();
        setenv ("XDG_STATE_HOME", home.getChildFile ("state").getFullPathName().toRawUTF8(), 1);
        unsetenv ("QUILL_UI_URL");
        editor = std::make_unique<quill::WebEditor> (effect());
        log = std::make_unique<quill::PageLog> (quill::WebEditor::pageLogFile ("Tamberlin"));
        table = quill::WebEditor::createNativeFunctions (*editor, *log);
    }

    void TearDown() override
    {
        editor.reset();
        unsetenv ("XDG_STATE_HOME");
        EffectWithTemporaryHome::TearDown();
    }

    std::unique_ptr<quill::WebEditor> editor;
    std::unique_ptr<quill::PageLog> log;
    quill::WebEditor::NativeFunctionTable table;
};

TEST_F (WebEditorTest, windowKeepsThePagesAspectWithinItsLimits)
{
    EXPECT_EQ (editor->getBounds().getWidth(), 864);
    EXPECT_EQ (editor->getHeight(), 683);
    EXPECT_TRUE (editor->isResizable());
    EXPECT_EQ (editor->resizableCorner, nullptr);   // the page's window would cover it

    auto* constrainer = editor->getConstrainer();
    EXPECT_EQ (constrainer->getMinimumWidth(), 648);
    EXPECT_EQ (constrainer->getMinimumHeight(), 512);
    EXPECT_EQ (constrainer->getMaximumWidth(), 1944);
    EXPECT_EQ (constrainer->getMaximumHeight(), 1537);
    EXPECT_DOUBLE_EQ (constrainer->getFixedAspectRatio(), 864.0 / 683.0);   // the page's 1551 x 1226, in whole pixels

    struct Case { juce::var width; int expectedWidth, expectedHeight; };
    const Case cases[] = { { 100, 648, 512 }, { 648, 648, 512 }, { 864, 864, 683 }, { 1080, 1080, 854 },
                           { 1296, 1296, 1024 }, { 5000, 1944, 1537 }, { 1000.7, 1000, 790 }, { 1.0e300, 1944, 1537 },
                           { -1.0e300, 648, 512 }, { std::numeric_limits<double>::quiet_NaN(), 648, 512 },
                           { std::numeric_limits<double>::infinity(), 1944, 1537 }, { "abc", 648, 512 }, { juce::var(), 648, 512 } };

    for (const auto& c : cases)
    {
        call (table, "setWindowWidth", { c.width });
        EXPECT_EQ (editor->getWidth(), c.expectedWidth) << c.width.toString();
        EXPECT_EQ (editor->getHeight(), c.expectedHeight) << c.width.toString();
    }

    call (table, "setWindowWidth", { 1080 });
    call (table, "setStageSize", { 1551.0, 1226.0 });
    EXPECT_EQ (editor->getWidth(), 1080);
    EXPECT_EQ (editor->getHeight(), 854);
}

TEST_F (WebEditorTest, aHostsSizeCheckLeavesEverySizeTheEditorChoseAlone)
{
    // A host asks the framework's wrapper whether a size fits; it answers from the constrainer's
    // ratio, rounded to the nearest pixel on whichever side it adjusts.
    for (int width = 648; width <= 1944; ++width)
    {
        call (table, "setWindowWidth", { width });
        const auto ratio = (float) editor->getConstrainer()->getFixedAspectRatio();
        const auto w = (float) editor->getWidth(), h = (float) editor->getHeight();
        const auto checkedWidth = w / h > ratio ? juce::roundToInt (h * ratio) : editor->getWidth();
        const auto checkedHeight = w / h > ratio ? editor->getHeight() : juce::roundToInt (w / ratio);

        ASSERT_EQ (editor->getWidth(), width);
        EXPECT_EQ (checkedWidth, width);
        EXPECT_EQ (checkedHeight, editor->getHeight()) << width;
        EXPECT_NEAR (w / 1551.0 * 1226.0, h, 0.5) << width;
    }
}

TEST_F (WebEditorTest, opensAtTheWidthItLastHadElseAtThePagesSavedSizeFactor)
{
    struct Case { juce::var width; juce::String ui; int expectedWidth, expectedHeight; };
    const Case cases[] = {
        { juce::var(), "", 864, 683 },
        { juce::var(), R"({"size":1.25})", 1080, 854 },
        { juce::var(), R"({"size":0.75,"drawer":true})", 648, 512 },
        { juce::var(), "not json", 864, 683 },
        { juce::var(), R"({"size":"big"})", 864, 683 },
        { juce::var(), R"({"size":-1})", 864, 683 },
        { 1000, "", 1000, 790 },
        { 1000, R"({"size":1.5})", 1000, 790 },        // ahead of the factor
        { 5000, "", 1944, 1537 },
        { 10, "", 648, 512 },
        { "abc", R"({"size":1.5})", 1296, 1024 },
    };

    for (const auto& c : cases)
    {
        editor.reset();
        juce::ValueTree state ("STATE");

        if (! c.width.isVoid())
            state.setProperty ("editorWidth", c.width, nullptr);

        if (c.ui.isNotEmpty())
            state.setProperty ("ui", c.ui, nullptr);

        juce::MemoryBlock saved;
        juce::AudioProcessor::copyXmlToBinary (*state.createXml(), saved);
        effect().setStateInformation (saved.getData(), (int) saved.getSize());

        editor = std::make_unique<quill::WebEditor> (effect());
        EXPECT_EQ (editor->getWidth(), c.expectedWidth) << c.width.toString() << " " << c.ui;
        EXPECT_EQ (editor->getHeight(), c.expectedHeight) << c.width.toString() << " " << c.ui;
    }
}

TEST_F (WebEditorTest, aHostChosenSizeIsKeptWithTheStateAndReopensAtThatSize)
{
    EXPECT_TRUE (effect().getEditorWidth().isVoid());   // opening changes no state

    call (table, "setWindowWidth", { 1080 });
    EXPECT_EQ ((int) effect().getEditorWidth(), 1080);

    // The host's window edges: the constrainer keeps the aspect.
    editor->setBoundsConstrained ({ 0, 0, 1000, 600 });
    ASSERT_EQ (editor->getWidth(), 1000);
    EXPECT_EQ ((int) effect().getEditorWidth(), 1000);

    juce::MemoryBlock saved;
    effect().getStateInformation (saved);
    table.clear();
    editor.reset();

    std::unique_ptr<juce::AudioProcessor> other (createPluginFilter());
    other->setStateInformation (saved.getData(), (int) saved.getSize());
    quill::WebEditor reopened (dynamic_cast<quill::FxProcessor&> (*other));
    EXPECT_EQ (reopened.getWidth(), 1000);
    EXPECT_EQ (reopened.getHeight(), 790);
}

TEST_F (WebEditorTest, thePageStartsFromTheEditorsSizeAndTheCurrentPreset)
{
    call (table, "setWindowWidth", { 1080 });
    call (table, "loadPreset", { "factory", "Golden Hour" });

    const auto data = editor->startupData();
    EXPECT_EQ (keysOf (data), juce::StringArray ("width", "height", "defaultWidth", "preset", "presetSerial", "coveredUntilReady"));
    EXPECT_EQ ((int) data["width"], 1080);
    EXPECT_EQ ((int) data["height"], 854);
    EXPECT_EQ ((int) data["defaultWidth"], 864);
    EXPECT_EQ (data["preset"]["kind"].toString(), "factory");
    EXPECT_EQ (data["preset"]["name"].toString(), "Golden Hour");
    EXPECT_EQ ((int) data["presetSerial"], effect().getPresetSerial());
    EXPECT_EQ ((int) editor->takeLevels()["preset"], (int) data["presetSerial"]);
    EXPECT_TRUE ((bool) data["coveredUntilReady"]) << "the built-in page is revealed when it says it is ready";
}

TEST_F (WebEditorTest, absurdStageSizesKeepThePreviousAspect)
{
    const auto nan = std::numeric_limits<double>::quiet_NaN();

    for (auto [w, h] : std::vector<std::pair<double, double>> { { 0, 1226 }, { -1551, 1226 }, { nan, 1226 }, { 1551, nan },
                                                                 { 1.0e12, 1 }, { 1, 1.0e12 }, { std::numeric_limits<double>::infinity(), 1 } })
    {
        call (table, "setStageSize", { w, h });
        EXPECT_DOUBLE_EQ (editor->getConstrainer()->getFixedAspectRatio(), 864.0 / 683.0) << w << " x " << h;
        EXPECT_EQ (editor->getHeight(), 683);
    }

    call (table, "setStageSize", { 1500.0, 0.5 }); // a height below 1 counts as 1, and 1500 is no page's aspect
    EXPECT_DOUBLE_EQ (editor->getConstrainer()->getFixedAspectRatio(), 864.0 / 683.0);
    call (table, "setStageSize", { 1536.0, 1024.0 });
    EXPECT_EQ (editor->getHeight(), 576);
}

TEST (WebEditorBrowser, navigationStaysOnThePagesOwnAddresses)
{
    struct Case { const char* address; bool withoutDevUrl, withDevUrl; };
    const Case cases[] = {
        { "juce://juce.backend/", true, true },
        { "juce://juce.backend/index.html?v=2", true, true },
        { "JUCE://juce.backend/", true, true },
        { "juce://juce.backend.evil/", false, false },
        { "http://localhost:5173/", false, true },
        { "http://localhost:5173/src/main.js", false, true },
        { "http://localhost:5173.evil.example/", false, false },
        { "http://localhost:5173@evil.example/", false, false },
        { "http://localhost:5174/", false, false },
        { "https://example.com/", false, false },
        { "about:blank", false, false },
    };

    quill::WebEditor::Browser plain ({}, {});
    quill::WebEditor::Browser development ({}, "http://localhost:5173");

    for (const auto& c : cases)
    {
        EXPECT_EQ (plain.pageAboutToLoad (c.address), c.withoutDevUrl) << c.address;
        EXPECT_EQ (development.pageAboutToLoad (c.address), c.withDevUrl) << c.address;
    }
}

TEST_F (WebEditorTest, levelsCarryPeaksUndoStateAndPresetSerial)
{
    // Bypassed, the output is the input one latency (112 samples) late: the input's
    // peak near the block's end is not in the output yet.
    effect().getValueTreeState().getParameter ("bypass")->setValueNotifyingHost (1.0f);
    effect().prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> block (2, 512);
    for (int channel = 0; channel < 2; ++channel)
        juce::FloatVectorOperations::fill (block.getWritePointer (channel), 0.25f, 512);
    block.setSample (0, 450, 0.5f);
    juce::MidiBuffer midi;
    effect().processBlock (block, midi);

    auto levels = editor->takeLevels();
    EXPECT_EQ (keysOf (levels), juce::StringArray ("in", "out", "canUndo", "canRedo", "preset"));
    EXPECT_EQ (static_cast<double> (levels["in"]), 0.5);
    EXPECT_EQ (static_cast<double> (levels["out"]), 0.25);
    EXPECT_FALSE (static_cast<bool> (levels["canUndo"]));
    EXPECT_EQ (static_cast<int> (levels["preset"]), 0);

    call (table, "loadPreset", { "factory", "Velvet Keys" });
    levels = editor->takeLevels();
    EXPECT_EQ (static_cast<double> (levels["in"]), 0.0);
    EXPECT_EQ (static_cast<double> (levels["out"]), 0.0);
    EXPECT_TRUE (static_cast<bool> (levels["canUndo"]));
    EXPECT_EQ (static_cast<int> (levels["preset"]), 1);

    call (table, "undo");
    EXPECT_TRUE (static_cast<bool> (editor->takeLevels()["canRedo"]));
}

// The page's calls may lack arguments or carry the wrong kinds: every function still
// answers once, and none of them moves a parameter or saves a preset on such a call.
TEST_F (WebEditorTest, everyFunctionAnswersOnceAndChangesNothingWhenItsArgumentsAreMissingOrWrong)
{
    const auto previous = quill::WebEditor::revealFolder;
    quill::WebEditor::revealFolder = [] (const juce::File&) {};
    const auto parameterValues = [this]
    {
        std::vector<float> values;
        for (auto* parameter : effect().getParameters())
            values.push_back (parameter->getValue());
        return values;
    };
    const auto valuesBefore = parameterValues();

    const juce::Array<juce::var> wrongArguments[] = {
        {},
        { juce::var(), juce::var() },
        { juce::var (juce::Array<juce::var> { 1, 2 }), juce::var (juce::Array<juce::var>()) },
    };

    ASSERT_FALSE (table.empty());

    for (const auto& [name, function] : table)
    {
        for (const auto& arguments : wrongArguments)
        {
            int answers = 0;
            function (arguments, [&] (juce::var) { ++answers; });
            EXPECT_EQ (answers, 1) << name.toString() << " " << arguments.size();
        }
    }

    EXPECT_EQ (parameterValues(), valuesBefore);
    EXPECT_EQ (presetFolder().getNumberOfChildFiles (juce::File::findFiles), 0);
    quill::WebEditor::revealFolder = previous;
}

TEST_F (WebEditorTest, defaultsAreNormalisedForEveryParameter)
{
    const auto defaults = call (table, "defaults");
    EXPECT_EQ (keysOf (defaults).size(), 14);
    EXPECT_EQ (static_cast<double> (defaults["mode"]), 0.0);
    EXPECT_EQ (static_cast<double> (defaults["bypass"]), 0.0);
    EXPECT_NEAR (static_cast<double> (defaults["midfreq"]), 0.5, 1.0e-6);
    EXPECT_NEAR (static_cast<double> (defaults["drive"]), 0.25, 1.0e-6);
}

TEST_F (WebEditorTest, uiStateIsOpaqueTextOutsideTheUndoHistory)
{
    EXPECT_EQ (call (table, "getUiState").toString(), "");

    setValue ("low", 3.0f);
    call (table, "setUiState", { R"({"drawer":true})" });
    call (table, "setUiState", { R"({"drawer":true})" });
    EXPECT_EQ (call (table, "getUiState").toString(), R"({"drawer":true})");

    call (table, "undo");
    EXPECT_FLOAT_EQ (valueOf ("low"), 0.0f);
    EXPECT_EQ (call (table, "getUiState").toString(), R"({"drawer":true})");
}

TEST_F (WebEditorTest, presetFunctionsAnswerTheFreshList)
{
    auto list = call (table, "presets");
    EXPECT_EQ (keysOf (list), juce::StringArray ("factory", "user", "current", "keep", "version"));
    EXPECT_EQ (list["factory"].size(), 25);
    EXPECT_EQ (list["version"].toString(), JucePlugin_VersionString);   // the version the host is told
    EXPECT_EQ (list["keep"][0].toString(), "bypass");
    EXPECT_EQ (list["current"]["name"].toString(), "Default");
    EXPECT_EQ (list["factory"][21]["values"]["mode"].toString(), "Sat");

    list = call (table, "loadPreset", { "factory" });
    EXPECT_EQ (effect().getPresetSerial(), 0);

    list = call (table, "loadPreset", { "factory", "Growl Branch" });
    EXPECT_EQ (list["current"]["name"].toString(), "Growl Branch");

    list = call (table, "savePreset", { "Kick/Room*" });
    EXPECT_EQ (keysOf (list).joinIntoString (","), "factory,user,current,keep,version,saved");
    EXPECT_EQ (list["saved"].toString(), "KickRoom");
    EXPECT_EQ (list["user"][0]["category"].toString(), "User");
    EXPECT_EQ (list["current"]["kind"].toString(), "user");

    list = call (table, "savePreset", { "   " });
    EXPECT_EQ (list["saved"].toString(), "");

    list = call (table, "deletePreset", { "KickRoom" });
    EXPECT_EQ (list["user"].size(), 0);
    EXPECT_EQ (list["current"]["kind"].toString(), "factory");
}

TEST_F (WebEditorTest, applyValuesIsOneBulkUpdateAndLeavesKeptParameters)
{
    struct Case { juce::var values; int appliedSerialDelta; };
    auto* object = new juce::DynamicObject();
    object->setProperty ("bypass", true);
    object->setProperty ("drive", 0.9);
    const juce::var withBypass (object);

    for (const auto& c : { Case { juce::var (new juce::DynamicObject()), 1 }, Case { withBypass, 1 },
                           Case { 5, 0 }, Case { "text", 0 }, Case { juce::Array<juce::var> { 1 }, 0 }, Case { {}, 0 } })
    {
        const auto sequence = effect().getBulkUpdateSequence();
        const auto serial = effect().getAppliedValuesSerial();
        EXPECT_TRUE (call (table, "applyValues", { c.values }).isVoid());
        EXPECT_EQ (effect().getAppliedValuesSerial() - serial, c.appliedSerialDelta) << c.values.toString();
        EXPECT_EQ (effect().getBulkUpdateSequence() - sequence, 2 * c.appliedSerialDelta) << c.values.toString();
    }

    EXPECT_EQ (valueOf ("bypass"), 0.0f);
    EXPECT_FLOAT_EQ (valueOf ("drive"), 0.9f);
    EXPECT_EQ (effect().getPresetSerial(), 0);
}

TEST_F (WebEditorTest, revealPresetsCreatesAndShowsTheFolder)
{
    juce::File shown;
    const auto previous = quill::WebEditor::revealFolder;
    quill::WebEditor::revealFolder = [&] (const juce::File& folder) { shown = folder; };

    EXPECT_TRUE (call (table, "revealPresets").isVoid());
    EXPECT_TRUE (presetFolder().isDirectory());
    EXPECT_EQ (shown, presetFolder());

    quill::WebEditor::revealFolder = previous;
}

TEST_F (WebEditorTest, quillLogWritesTimeStampedCrLfLines)
{
    call (table, "quillLog", { "ready: 13 images" });
    call (table, "quillLog", { "two\nlines" });
    call (table, "quillLog", { "" });

    const auto file = quill::WebEditor::pageLogFile ("Tamberlin");
    EXPECT_EQ (file, home.getChildFile ("state/Tamberlin/ui.log"));

    const auto text = file.loadFileAsString();
    juce::StringArray lines;
    lines.addTokens (text, "\n", "");

    ASSERT_EQ (lines.size(), 5) << text; // the last is empty: every line ends in CR LF
    EXPECT_TRUE (startsWithLocalTimeStamp (lines[0])) << lines[0];
    EXPECT_TRUE (lines[0].endsWith (" ready: 13 images\r"));
    EXPECT_TRUE (lines[1].endsWith (" two\r"));
    EXPECT_EQ (lines[2], "lines\r");
    EXPECT_TRUE (lines[3].endsWith (" \r"));
    EXPECT_EQ (lines[4], "");
    EXPECT_FALSE (text.containsChar (0xfeff));
}

TEST (PageLog, concurrentWritersLoseNoLinesAndTheFileIsCapped)
{
    const auto folder = juce::File::createTempFile ("log");
    const quill::PageLog log (folder.getChildFile ("ui.log"));

    auto writer = [&] (char tag) { for (int i = 0; i < 500; ++i) log.append (juce::String::repeatedString (juce::String::charToString (tag), 100)); };
    std::thread a (writer, 'a'), b (writer, 'b');
    a.join();
    b.join();

    juce::StringArray lines;
    lines.addLines (log.getFile().loadFileAsString());
    lines.removeEmptyStrings();
    EXPECT_EQ (lines.size(), 1000);
    for (const auto& l : lines)
        ASSERT_TRUE (l.endsWith (juce::String::repeatedString ("a", 100)) || l.endsWith (juce::String::repeatedString ("b", 100))) << l;

    // Past the limit the old file moves aside and a new one starts.
    juce::FileOutputStream (log.getFile()).writeRepeatedByte ('x', (size_t) quill::PageLog::maximumBytes);
    log.append ("fresh");
    EXPECT_LT (log.getFile().getSize(), 100);
    EXPECT_TRUE (folder.getChildFile ("ui.log.1").getSize() > quill::PageLog::maximumBytes);

    folder.deleteRecursively();
}

TEST_F (WebEditorTest, aGestureFromThePageCanBeUndoneOnTheNextTick)
{
    auto& low = parameter ("low");
    juce::ParameterAttachment attachment (low, [] (float) {}, &effect().getUndoManager());

    for (auto value : { 3.0f, -6.0f })
    {
        attachment.beginGesture();
        attachment.setValueAsPartOfGesture (value);
        attachment.endGesture();
        EXPECT_TRUE (static_cast<bool> (editor->takeLevels()["canUndo"]));
    }

    call (table, "undo");
    EXPECT_FLOAT_EQ (valueOf ("low"), 3.0f); // two gestures, two steps
}
