#include "common/StrictJson.h"

#include <gtest/gtest.h>

TEST (StrictJson, controlCharactersAndUndefinedBecomeValidJson)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("bell", juce::String::charToString (7) + "a\\a\"q\"\n\t" + juce::String::fromUTF8 ("\xf0\x9f\x8e\x9b"));
    object->setProperty ("nothing", juce::var::undefined());
    object->setProperty ("undefinedText", "undefined");
    object->setProperty ("number", 0.1);
    const juce::var value (object);

    for (auto oneLine : { true, false })
    {
        const auto text = quill::toStrictJson (value, oneLine);

        EXPECT_FALSE (text.contains ("\\a\\\\")) << text;       // no "\a" escape left
        EXPECT_TRUE (text.contains ("\\u0007a\\\\a")) << text;  // the bell, then a literal backslash and a
        EXPECT_TRUE (text.contains ("\"nothing\": null")) << text;
        EXPECT_TRUE (text.contains ("\"undefinedText\": \"undefined\"")) << text;
        EXPECT_TRUE (text.containsIgnoreCase ("\\ud83c\\udf9b")) << text; // a surrogate pair, as browsers read it

        const auto parsed = juce::JSON::parse (text);
        // The framework's own parser reads surrogate escapes one by one, so compare without the emoji.
        EXPECT_TRUE (parsed["bell"].toString().startsWith (juce::String::charToString (7) + "a\\a\"q\"\n\t"));
        EXPECT_EQ (parsed["undefinedText"].toString(), "undefined");
    }
}
