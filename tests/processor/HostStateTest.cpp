/*
 * Tests saving and restoring the effect's state through the host interface. One round trip must
 * carry parameters, preset identity, UI state and program into a fresh instance. Unreadable blobs
 * must change nothing, and damaged XML must never leave a non-finite or out-of-range value in a
 * parameter or in the next save. The helpers wrap getStateInformation, build blobs from XML text
 * in the framework's binary wrapper, and read every parameter's normalised value.
 */
#include "PresetTestSupport.h"

using HostState = EffectWithTemporaryHome;

namespace
{
    juce::MemoryBlock saveState (juce::AudioProcessor& processor)
    {
        juce::MemoryBlock block;
        processor.getStateInformation (block);
        return block;
    }

    juce::MemoryBlock blobOf (const juce::String& xml)
    {
        juce::MemoryBlock block;
        // parseXML must succeed here, so the tests only pass well-formed XML text.
        juce::AudioProcessor::copyXmlToBinary (*juce::parseXML (xml), block);
        return block;
    }

    std::vector<float> normalisedValues (juce::AudioProcessor& processor)
    {
        std::vector<float> values;
        for (auto* p : processor.getParameters())
            values.push_back (p->getValue());
        return values;
    }
}

TEST_F (HostState, aSavedStateRestoresIntoAFreshInstance)
{
    auto& e = effect();
    e.loadPreset ("factory", "Tiki Room Overheads");
    setValue ("mid", 7.5f);
    e.setUiState (R"({"drawer":true})");
    // A factory preset, an edit on top of it and UI state together make up the saved blob.
    const auto blob = saveState (e);

    EXPECT_FALSE (e.getValueTreeState().state.hasProperty ("version")); // only the copy carries it
    // Saving does not change the live state, so two saves in a row give the same bytes.
    EXPECT_EQ (saveState (e), blob);

    std::unique_ptr<juce::AudioProcessor> other (createPluginFilter());
    auto& fresh = dynamic_cast<quill::FxProcessor&> (*other);
    fresh.setStateInformation (blob.getData(), (int) blob.getSize());

    EXPECT_EQ (normalisedValues (fresh), normalisedValues (e));
    EXPECT_EQ (fresh.getPresetKind(), "factory");
    EXPECT_EQ (fresh.getPresetName(), "Tiki Room Overheads");
    EXPECT_EQ (fresh.getUiState(), R"({"drawer":true})");
    EXPECT_EQ (static_cast<int> (fresh.getValueTreeState().state["version"]), 1);
    // The restored factory name also selects its host program, expected at index 3.
    EXPECT_EQ (fresh.getCurrentProgram(), 3);
    // A restore leaves nothing to undo or redo.
    EXPECT_FALSE (fresh.getUndoManager().canUndo());
    EXPECT_FALSE (fresh.getUndoManager().canRedo());
    // The restore announces its preset exactly once.
    EXPECT_EQ (fresh.getPresetSerial(), 1);
    // Re-saving the restored instance reproduces the blob byte for byte, so nothing was lost or
    // added.
    EXPECT_EQ (saveState (fresh), blob);
}

TEST_F (HostState, restoredPresetPointsTheHostProgram)
{
    struct Case { const char* attributes; int program; };

    for (auto c : { Case { R"(presetKind="factory" presetName="Jungle Smash")", 4 },
                    Case { R"(presetKind="user" presetName="Jungle Smash")", 0 },
                    Case { R"(presetKind="factory" presetName="Nobody")", 0 },
                    Case { "", 0 } })
    {
        // Program 7 is set first, so each case proves that the restore sets the program instead of
        // leaving it alone.
        effect().setCurrentProgram (7);
        const auto blob = blobOf (juce::String ("<state ") + c.attributes + "/>");
        effect().setStateInformation (blob.getData(), (int) blob.getSize());
        // Only a factory kind with a known name selects its program; a user preset, an unknown
        // name or no attributes all give 0.
        EXPECT_EQ (effect().getCurrentProgram(), c.program) << c.attributes;
    }
}

TEST_F (HostState, unreadableStatesChangeNothing)
{
    auto& e = effect();
    setValue ("low", 4.0f);
    const auto before = normalisedValues (e);
    const auto good = saveState (e);

    // An empty blob, and a valid document under the wrong root tag.
    std::vector<juce::MemoryBlock> blobs { juce::MemoryBlock(), blobOf ("<OTHER/>") };
    // Only the first 8 bytes: the wrapper's header with no document after it.
    blobs.emplace_back (good.getData(), 8);

    auto zeroLength = good;
    // Zeroes bytes 4 to 7, the wrapper's length field, so the blob claims an empty document.
    std::memset (static_cast<char*> (zeroLength.getData()) + 4, 0, 4);
    blobs.push_back (zeroLength);

    // Every cut short of the whole document, inside the root's start tag included.
    for (size_t cut = 9; cut + 1 < good.getSize(); ++cut)
        blobs.emplace_back (good.getData(), cut);

    // A fixed seed makes the noise the same on every run. Sizes run from 1 to 399 bytes, since
    // nextInt excludes the upper end.
    juce::Random random (3);
    for (int i = 0; i < 50; ++i)
    {
        juce::MemoryBlock noise ((size_t) random.nextInt ({ 1, 400 }));
        random.fillBitsRandomly (noise.getData(), noise.getSize());
        blobs.push_back (noise);
    }

    for (const auto& blob : blobs)
    {
        e.setStateInformation (blob.getData(), (int) blob.getSize());
        ASSERT_EQ (normalisedValues (e), before);
        // The serial and the bulk-update sequence both stay 0, so a rejected blob announces
        // nothing either.
        ASSERT_EQ (e.getPresetSerial(), 0);
        ASSERT_EQ (e.getBulkUpdateSequence(), 0);
    }
}

TEST_F (HostState, damagedStatesNeverPutNonNumbersIntoParameters)
{
    auto& e = effect();
    // "nan" becomes 0, 5 is kept, and -40 comes back as 20.
    const auto nanState = blobOf (R"(<STATE><PARAM id="low" value="nan"/><PARAM id="mid" value="5"/><PARAM id="hpffreq" value="-40"/></STATE>)");
    e.setStateInformation (nanState.getData(), (int) nanState.getSize());
    EXPECT_EQ (valueOf ("low"), 0.0f);
    EXPECT_EQ (valueOf ("mid"), 5.0f);
    EXPECT_EQ (valueOf ("hpffreq"), 20.0f);

    setValue ("drive", 0.8f);
    const auto good = saveState (e);
    juce::Random random (5);

    for (int i = 0; i < 300; ++i)
    {
        auto flipped = good;
        // Flips one random bit of the good blob; for example, bit 27 would be byte 3 with mask 1
        // << 3 = 8.
        const auto bit = random.nextInt ((int) flipped.getSize() * 8);
        static_cast<juce::uint8*> (flipped.getData())[bit / 8] ^= (juce::uint8) (1 << (bit % 8));
        e.setStateInformation (flipped.getData(), (int) flipped.getSize());

        // Whatever the flip damaged, every normalised value must stay finite and within 0 to 1.
        // The index in the message names the failing flip.
        for (auto* p : e.getParameters())
            ASSERT_TRUE (std::isfinite (p->getValue()) && p->getValue() >= 0.0f && p->getValue() <= 1.0f) << i;
    }
}

TEST_F (HostState, everyChildCarryingAParameterIdIsCleaned)
{
    // The framework reads a value from any child with a parameter's id, whatever
    // its tag, and the last such child wins.
    struct Case { const char* document; const char* id; float before, expected; };

    // A non-finite value becomes 0 for "low" and "output" and 1 for "mix", while -40 and 1e39 come
    // back as 20 and 18. A lowercase root tag is read too. Among children with the same id, the
    // last one decides, whatever its tag.
    for (auto c : { Case { R"(<STATE><param id="low" value="nan"/></STATE>)", "low", 4.0f, 0.0f },
                    Case { R"(<STATE><X id="mix" value="nan"/></STATE>)", "mix", 0.5f, 1.0f },
                    Case { R"(<state><param id="low" value="nan"/></state>)", "low", 4.0f, 0.0f },
                    Case { R"(<state><param id="mid" value="5"/></state>)", "mid", 2.0f, 5.0f },
                    Case { R"(<STATE><PARAM id="low" value="3"/><X id="low" value="nan"/></STATE>)", "low", 4.0f, 0.0f },
                    Case { R"(<STATE><PARAM id="low" value="3"/><PARAM id="low" value="-inf"/></STATE>)", "low", 4.0f, 0.0f },
                    Case { R"(<STATE><PARAM id="low" value="nan"/><param id="low" value="3"/></STATE>)", "low", 4.0f, 3.0f },
                    Case { R"(<STATE><Y id="output" value="inf"/></STATE>)", "output", 4.0f, 0.0f },
                    Case { R"(<STATE><Y id="hpffreq" value="-40"/></STATE>)", "hpffreq", 100.0f, 20.0f },
                    Case { R"(<STATE><Y id="high" value="1e39"/></STATE>)", "high", 4.0f, 18.0f } })
    {
        SCOPED_TRACE (c.document);
        // The before value differs from the expected one, which shows that the restore made the
        // change.
        setValue (c.id, c.before);

        const auto blob = blobOf (c.document);
        effect().setStateInformation (blob.getData(), (int) blob.getSize());
        EXPECT_EQ (valueOf (c.id), c.expected);

        for (auto* p : effect().getParameters())
            EXPECT_TRUE (std::isfinite (p->getValue())) << p->getName (64);

        // Nor is a non-number saved again with the project.
        const auto saved = saveState (effect());
        const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
        ASSERT_NE (xml, nullptr);

        // getDoubleAttribute gives 0 for a child with no value attribute, so only values actually
        // written can fail here.
        for (auto* child : xml->getChildIterator())
            EXPECT_TRUE (std::isfinite (child->getDoubleAttribute ("value"))) << child->toString();
    }
}
