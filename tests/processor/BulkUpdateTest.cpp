/*
 * Tests the bulk-update protocol of quill::FxProcessor. ScopedBulkUpdate makes
 * getBulkUpdateSequence odd while a set of parameters is rewritten and even again afterwards; a
 * preset serial and an applied-values serial are kept alongside it. Counters captures all three
 * values, and change returns how far a single action moves them. The tests check nesting and
 * exceptions, the deltas each operation produces, wrap-around in ChangeCounters::versionOf, and
 * that a reader following the sequence never accepts a half-written set while two threads rewrite
 * it.
 */
#include "FixtureEffect.h"
#include "support/MessagePump.h"
#include "common/ExactlyEqual.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <thread>

namespace
{
    struct Counters
    {
        // The three serials are read together; change subtracts a before-and-after pair so each
        // test states deltas.
        int preset, sequence, applied;

        static Counters of (const quill::FxProcessor& p)
        {
            return { p.getPresetSerial(), p.getBulkUpdateSequence(), p.getAppliedValuesSerial() };
        }

        Counters operator- (const Counters& o) const { return { preset - o.preset, sequence - o.sequence, applied - o.applied }; }
        bool operator== (const Counters& o) const { return preset == o.preset && sequence == o.sequence && applied == o.applied; }
    };

    // Lets gtest print Counters in failure messages instead of raw bytes.
    void PrintTo (const Counters& c, std::ostream* os) { *os << "{preset " << c.preset << ", sequence " << c.sequence << ", applied " << c.applied << "}"; }

    Counters change (quill::FxProcessor& p, const std::function<void()>& action)
    {
        const auto before = Counters::of (p);
        action();
        return Counters::of (p) - before;
    }
}

TEST (BulkUpdate, scopeMakesTheSequenceOddUntilItEndsEvenOnException)
{
    FixtureEffect effect;
    EXPECT_TRUE ((Counters::of (effect) == Counters { 0, 0, 0 }));

    {
        // Opening a scope moves the sequence from even 0 to odd 1.
        const quill::FxProcessor::ScopedBulkUpdate update (effect);
        EXPECT_EQ (effect.getBulkUpdateSequence(), 1);

        {
            const quill::FxProcessor::ScopedBulkUpdate nested (effect); // same thread: stays one rewrite
            EXPECT_EQ (effect.getBulkUpdateSequence(), 1);
        }

        EXPECT_EQ (effect.getBulkUpdateSequence(), 1);
    }
    // Closing the outer scope makes the sequence even again, at 2.
    EXPECT_EQ (effect.getBulkUpdateSequence(), 2);

    try
    {
        const quill::FxProcessor::ScopedBulkUpdate update (effect);
        throw std::runtime_error ("framework failure");
    }
    catch (const std::runtime_error&) {}

    // The scope's destructor still runs while the exception unwinds, so the sequence goes 2 → 3 →
    // 4.
    EXPECT_EQ (effect.getBulkUpdateSequence(), 4);
}

TEST (BulkUpdate, eachOperationMovesItsCounters)
{
    FixtureEffect effect;
    effect.getValueTreeState().getParameter ("gain")->setValueNotifyingHost (0.1f); // so the preset changes something

    // Loading a known preset is one bulk rewrite, so the sequence moves by 2 and the preset serial
    // by 1, while applied values stay put. An unknown name changes nothing.
    EXPECT_EQ (change (effect, [&] { effect.loadPreset ("factory", "Snare Feathers"); }), (Counters { 1, 2, 0 }));
    EXPECT_EQ (change (effect, [&] { effect.loadPreset ("factory", "No Such Preset"); }), (Counters { 0, 0, 0 }));

    effect.getValueTreeState().getParameter ("gain")->beginChangeGesture();
    effect.getUndoManager().beginNewTransaction();
    effect.getValueTreeState().getParameter ("gain")->setValueNotifyingHost (0.9f);
    effect.getValueTreeState().getParameter ("gain")->endChangeGesture();
    // Undoing the gain gesture is a bulk rewrite without a preset change; the next undo reverts
    // the preset load, which counts as one preset change.
    EXPECT_EQ (change (effect, [&] { effect.undoOrRedo (false); }), (Counters { 0, 2, 0 }));
    EXPECT_EQ (change (effect, [&] { effect.undoOrRedo (false); }), (Counters { 1, 2, 0 })); // the "Preset" step of the load

    // Well-formed XML with the wrong root tag must be rejected without opening a bulk update.
    const char notState[] = "<OTHER/>";
    juce::MemoryBlock blob;
    juce::AudioProcessor::copyXmlToBinary (*juce::parseXML (notState), blob);
    EXPECT_EQ (change (effect, [&] { effect.setStateInformation (blob.getData(), (int) blob.getSize()); }), (Counters { 0, 0, 0 }));

    juce::MemoryBlock state;
    // Saving moves no counter, while restoring the saved state counts like a preset load.
    EXPECT_EQ (change (effect, [&] { effect.getStateInformation (state); }), (Counters { 0, 0, 0 }));
    EXPECT_EQ (change (effect, [&] { effect.setStateInformation (state.getData(), (int) state.getSize()); }), (Counters { 1, 2, 0 }));
}

// The serials only grow, so their sum passes the end of the int range in a long session.
TEST (BulkUpdate, theSnapshotVersionStillChangesPastTheEndOfTheIntRange)
{
    using quill::ChangeCounters;
    // The version wraps like two's complement: 1 + INT_MAX gives INT_MIN, and INT_MAX + INT_MAX
    // gives -2. Neighbouring inputs still give different versions.
    EXPECT_EQ (ChangeCounters::versionOf (1, INT_MAX), INT_MIN);
    EXPECT_NE (ChangeCounters::versionOf (1, INT_MAX), ChangeCounters::versionOf (1, INT_MAX - 1));
    EXPECT_EQ (ChangeCounters::versionOf (INT_MAX, INT_MAX), -2);
}

TEST (BulkUpdate, theAudioSideReaderNeverCommitsAHalfRewrittenSet)
{
    std::unique_ptr<juce::AudioProcessor> plugin (createPluginFilter());
    auto& processor = dynamic_cast<quill::FxProcessor&> (*plugin);
    const char* ids[] = { "low", "mid", "high" };
    // Raw atomic values, the ones an audio-side reader loads, read without going through the
    // parameter objects.
    std::atomic<float>* raw[] = { processor.getValueTreeState().getRawParameterValue ("low"),
                                  processor.getValueTreeState().getRawParameterValue ("mid"),
                                  processor.getValueTreeState().getRawParameterValue ("high") };

    std::atomic<bool> stop { false };

    // Two writers at once, as when a host restores state on its own thread while the page loads a preset.
    auto writer = [&] (int seed)
    {
        juce::Random random (seed);
        while (! stop)
        {
            {
                // Each rewrite sets all three parameters to one shared value inside a scope, so
                // any committed read must find the three equal.
                const quill::FxProcessor::ScopedBulkUpdate update (processor);
                const auto value = random.nextFloat();
                for (auto* id : ids)
                    processor.getValueTreeState().getParameter (id)->setValueNotifyingHost (value);
            }

            // Gaps between rewrites, as real ones have, so the reader gets its turns.
            std::this_thread::sleep_for (std::chrono::microseconds (20));
        }
    };

    std::thread first (writer, 1), second (writer, 2);
    int committed = 0, inconsistentWithoutProtocol = 0;

    // Enough reads to overlap many rewrites; on a loaded machine keep going until
    // enough of them have been committed.
    const auto deadline = juce::Time::getMillisecondCounter() + 20000;
    // Reads at least 200000 times; after that it keeps going until 1000 reads are committed or the
    // 20-second deadline passes, whichever comes first.
    for (int i = 0; i < 200000 || (committed < 1000 && juce::Time::getMillisecondCounter() < deadline); ++i)
    {
        // Follows the sequence protocol: take the sequence, load the values, then accept them only
        // if the sequence was even and is unchanged afterwards.
        const auto sequence = processor.getBulkUpdateSequence();
        const float values[] = { raw[0]->load(), raw[1]->load(), raw[2]->load() };
        const bool consistent = quill::exactlyEqual (values[0], values[1]) && quill::exactlyEqual (values[1], values[2]);
        // Torn sets are counted on every attempt, accepted or not, and reported through
        // RecordProperty.
        inconsistentWithoutProtocol += consistent ? 0 : 1;

        if ((sequence & 1) != 0 || processor.getBulkUpdateSequence() != sequence)
            continue;

        ++committed;
        ASSERT_TRUE (consistent) << values[0] << " " << values[1] << " " << values[2];
    }

    stop = true;
    first.join();
    second.join();

    // At least one read must have been committed, or the consistency assertion never ran.
    EXPECT_GT (committed, 0);
    RecordProperty ("inconsistentReadsWithoutProtocol", inconsistentWithoutProtocol);
}
