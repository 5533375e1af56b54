/*
 * Checks that a hosted module saves and restores its state faithfully and survives damaged state.
 * checkState opens one Session and runs StateChecks in a fixed order: round trips, damaged binary
 * blobs, then damaged XML documents. All three share one seeded random generator and the same
 * session, so the order of calls fixes every value they draw. Most damaged inputs are wrapped into
 * a good host state as its component state, then the good host state is restored. A restore that
 * fails to reproduce the baseline sets a flag that ends the remaining damage loops.
 */
#include "Validation.h"
#include "common/ExactlyEqual.h"

namespace validation
{

namespace
{
    // Reads every parameter the instance exposes, in the instance's own order, so an index here
    // matches getParameters() and getParameterIndex().
    std::vector<float> hostValues (Session& session)
    {
        std::vector<float> values;

        for (auto* parameter : session.instance().getParameters())
            values.push_back (parameter->getValue());

        return values;
    }

    /** Random values for every parameter but the program: stepped ones on a step. */
    std::vector<float> randomise (Session& session, juce::Random& random)
    {
        // One entry per member of session.parameters, in that order; checkCloseToSet relies on
        // this to pair each set value with its parameter.
        std::vector<float> set;

        for (auto* parameter : session.parameters)
        {
            const auto steps = parameter->getNumSteps();
            auto value = random.nextFloat();

            // Stepped parameters get an exact step. With 5 steps, nextInt gives 0 to 4 and
            // dividing by 4 yields 0, 0.25, 0.5, 0.75 or 1. Parameters with one step or more than
            // 1000 keep a continuous value.
            if (parameter->isDiscrete() && steps > 1 && steps <= 1000)
                value = static_cast<float> (random.nextInt (steps)) / static_cast<float> (steps - 1);

            parameter->setValueNotifyingHost (value);
            set.push_back (value);
        }

        // Flushed once after all values are set, so the saveState that follows sees every change.
        session.flush();
        return set;
    }

    juce::String firstDifference (Session& session, const std::vector<float>& expected, const std::vector<float>& actual)
    {
        const auto& parameters = session.instance().getParameters();

        // Compares only up to the shorter vector and stops at the first inexact match. The result
        // names that parameter and prints both values with 9 digits.
        for (size_t i = 0; i < expected.size() && i < actual.size(); ++i)
            if (! quill::exactlyEqual (expected[i], actual[i]))
                return "\"" + parameters[(int) i]->getName (64) + "\" is " + juce::String (actual[i], 9)
                       + ", was " + juce::String (expected[i], 9);

        // An empty string means no difference. Callers test isEmpty() and otherwise append this
        // text to their message.
        return expected.size() == actual.size() ? juce::String() : juce::String ("the parameter count changed");
    }

    bool sameBytes (const juce::MemoryBlock& a, const juce::MemoryBlock& b)
    {
        // MemoryBlock equality compares size and every byte, so any extra or missing trailing byte
        // counts as a difference.
        return a == b;
    }

    class StateChecks
    {
    public:
        // Seeding from options.seed makes a run repeatable for a given seed. The offset gives this
        // check a sequence of its own.
        StateChecks (const Options& o, Report& r, Session& s) : options (o), report (r), session (s), random (o.seed + 31) {}

        void roundTrips()
        {
            report.step ("save, randomise, restore");
            // Each round randomises, saves, restores that state and saves again. It then disturbs
            // the values and restores once more.
            const auto rounds = options.quick ? 8 : 25;

            for (int round = 0; round < rounds; ++round)
            {
                const auto set = randomise (session, random);
                const auto saved = session.saveState();

                // Restoring its own state brings the host's view up to the module's values.
                session.instance().setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
                const auto values = hostValues (session);
                // The first restore must put each parameter within 1e-5 of the value randomise
                // set, after snapping stepped ones.
                checkCloseToSet (set, values, round);

                // If re-saving alone changes the bytes, the later comparisons against saved would
                // be meaningless, so the rest of the round is skipped. That round then adds
                // nothing to restores.
                if (! report.expect (sameBytes (session.saveState(), saved),
                                     "round " + juce::String (round) + ": restoring a state and saving again gives other bytes"))
                    continue;

                // Fresh random values make the second restore actually change something. Otherwise
                // an ignored restore would still pass.
                randomise (session, random);
                session.instance().setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
                session.flush();

                // Compared with the values read after the first restore, not the set values, so
                // any accepted rounding is already included.
                const auto difference = firstDifference (session, values, hostValues (session));
                report.expect (difference.isEmpty(), "round " + juce::String (round) + ": after restoring, " + difference);
                report.expect (sameBytes (session.saveState(), saved),
                               "round " + juce::String (round) + ": the state saved after a restore differs from the one restored");
                ++restores;

                // Only the first round's state is also loaded into a new instance, to keep the
                // cost to one extra Session.
                if (round == 0)
                    intoFreshInstance (saved, values);
            }

            report.count ("state round trips", restores);
        }

        void damagedBlobs()
        {
            report.step ("damaged state");

            randomise (session, random);
            const auto host = session.saveState();
            // host is the whole saved state. baseline is the module's part alone, which every
            // damaged input is compared against.
            const auto baseline = session.componentState();

            // A component state of 16 bytes or fewer gives the truncation and bit-flip loops too
            // little to work on.
            if (! report.expect (baseline.getSize() > 16, "the module saves an empty component state"))
                return;

            // Random bytes, and random bytes behind the framework's binary-XML header.
            for (int i = 0; i < (options.quick ? 100 : 300) && ! stopped; ++i)
            {
                // Sizes run from 0 to 2047 bytes, so an empty component state is tried too.
                juce::MemoryBlock blob (static_cast<size_t> (random.nextInt (2048)));
                random.fillBitsRandomly (blob.getData(), blob.getSize());

                // Every third blob, starting at the second, gets the header in its first 4 bytes.
                // Every third from the third is replaced by the same fixed 25-byte prefix.
                if (i % 3 == 1 && blob.getSize() >= 8)
                    blob.copyFrom ("VC2!", 0, 4);

                if (i % 3 == 2)
                    blob = juce::MemoryBlock ("VC2!\x10\0\0\0<STATE><PARAM id=", 25);

                // None of these may be accepted. tryBlob reports any change to the component state
                // as a failure.
                tryBlob (host, baseline, blob, "random", false);
            }

            // The saved state cut short at every length.
            for (size_t length = 0; length < baseline.getSize() && ! stopped; ++length)
            {
                const juce::MemoryBlock blob (baseline.getData(), length);
                tryBlob (host, baseline, blob, "truncated to " + juce::String ((int) length) + " bytes", false);
            }

            // Flipped bits: the result may still be a valid state, which must then be a sane one.
            for (int i = 0; i < (options.quick ? 200 : 600) && ! stopped; ++i)
            {
                auto blob = baseline;
                auto* bytes = static_cast<juce::uint8*> (blob.getData());
                const auto flips = 1 + random.nextInt (8);
                juce::String where;

                for (int f = 0; f < flips; ++f)
                {
                    // The bit index covers the whole blob. For bit 19 the byte is 19 / 8 = 2 and
                    // the mask is 1 << 3, so 8.
                    const auto bit = random.nextInt (static_cast<int> (blob.getSize() * 8));
                    bytes[bit / 8] ^= static_cast<juce::uint8> (1 << (bit % 8));
                    where << (f > 0 ? "," : "") << juce::String (bit);
                }

                // These may pass as valid, so tryBlob only requires sane parameters and audio when
                // the state changes.
                tryBlob (host, baseline, blob, "bits " + where + " flipped", true);
            }

            // Garbage in place of the whole host state: the framework's hosting sees it first.
            for (int i = 0; i < 50; ++i)
            {
                juce::MemoryBlock blob (static_cast<size_t> (random.nextInt (512)));
                random.fillBitsRandomly (blob.getData(), blob.getSize());
                session.instance().setStateInformation (blob.getData(), static_cast<int> (blob.getSize()));
                ++blobs;
            }

            // Fifty host states of random bytes must leave the module's state exactly as it was
            // before them.
            report.expect (sameBytes (session.componentState(), baseline), "host state of random bytes changed the module's state");
            report.count ("blobs tried", blobs);
            report.count ("blobs accepted as valid", accepted);
        }

        /** The module's own document, damaged the ways a hand-edited or foreign state is:
            non-numbers under other tags, a lower-case root and duplicate children. The
            framework takes a value from any child with a parameter's id, the last one winning. */
        void damagedDocuments()
        {
            report.step ("damaged documents");

            randomise (session, random);
            const auto host = session.saveState();
            const auto baseline = session.componentState();
            // getXmlFromBinary returns null if the component state is not the framework's binary
            // XML. The whole test is then reported and skipped.
            const auto document = juce::AudioProcessor::getXmlFromBinary (baseline.getData(), static_cast<int> (baseline.getSize()));

            if (! report.expect (document != nullptr, "the module's component state holds no document"))
                return;

            // Only children carrying an id attribute are damaged, one id at a time.
            juce::StringArray ids;
            for (auto* child : document->getChildIterator())
                if (child->hasAttribute ("id"))
                    ids.add (child->getStringAttribute ("id"));

            struct Damage
            {
                const char* what;
                void (*apply) (juce::XmlElement& root, juce::XmlElement& child, const juce::String& bad);
            };

            // Each entry edits a copy of the document. It receives the root, the child holding the
            // current id, and the bad value to write.
            static const Damage damages[] {
                { "a lower-case tag", [] (juce::XmlElement&, juce::XmlElement& child, const juce::String& bad)
                  {
                      child.setTagName ("param");
                      child.setAttribute ("value", bad);
                  } },
                { "another tag", [] (juce::XmlElement&, juce::XmlElement& child, const juce::String& bad)
                  {
                      child.setTagName ("X");
                      child.setAttribute ("value", bad);
                  } },
                { "a lower-case root", [] (juce::XmlElement& root, juce::XmlElement& child, const juce::String& bad)
                  {
                      root.setTagName ("state");
                      for (auto* each : root.getChildIterator())
                          each->setTagName ("param");
                      child.setAttribute ("value", bad);
                  } },
                { "a duplicate child", [] (juce::XmlElement& root, juce::XmlElement& child, const juce::String& bad)
                  {
                      auto* copy = root.createNewChildElement (child.getTagName());
                      copy->setAttribute ("id", child.getStringAttribute ("id"));
                      copy->setAttribute ("value", bad);
                  } },
                { "a duplicate child under another tag", [] (juce::XmlElement& root, juce::XmlElement& child, const juce::String& bad)
                  {
                      auto* copy = root.createNewChildElement ("X");
                      copy->setAttribute ("id", child.getStringAttribute ("id"));
                      copy->setAttribute ("value", bad);
                  } },
            };

            // Five values per damage kind and five kinds make 25 documents for each id.
            const juce::StringArray badValues { "nan", "inf", "-inf", "1e39", "-1e300" };
            const auto before = blobs;

            for (const auto& id : ids)
            {
                for (const auto& damage : damages)
                {
                    for (const auto& bad : badValues)
                    {
                        // A fresh copy for each case keeps the damage from one case out of the
                        // next. The child lookup cannot miss, because the ids were read from the
                        // same document.
                        juce::XmlElement damaged (*document);
                        damage.apply (damaged, *damaged.getChildByAttribute ("id", id), bad);

                        juce::MemoryBlock blob;
                        juce::AudioProcessor::copyXmlToBinary (damaged, blob);
                        tryDocument (host, baseline, blob, juce::String (damage.what) + " for \"" + id + "\" = " + bad);
                    }
                }

                // Checked only after all 25 cases for an id, so a stop takes effect at the next
                // id.
                if (stopped)
                    break;
            }

            // Counts only this test's documents by subtracting the total reached before it.
            report.count ("damaged documents tried", blobs - before);
        }

    private:
        void checkCloseToSet (const std::vector<float>& set, const std::vector<float>& values, int round)
        {
            for (int i = 0; i < session.parameters.size(); ++i)
            {
                auto* parameter = session.parameters[i];
                const auto index = parameter->getParameterIndex();
                const auto steps = parameter->getNumSteps();
                auto expected = set[(size_t) i];

                // Applies the same rounding randomise used, so an already-snapped value stays put.
                // For example, 0.75 with 5 steps gives round(3) / 4 = 0.75.
                if (parameter->isDiscrete() && steps > 1 && steps <= 1000)
                    expected = std::round (expected * (float) (steps - 1)) / (float) (steps - 1);

                // values is indexed by the parameter's own index because hostValues covers all
                // parameters, while set covers session.parameters only.
                report.expect (std::abs (values[(size_t) index] - expected) < 1.0e-5f,
                               "round " + juce::String (round) + ": \"" + parameter->getName (64) + "\" was set to "
                                   + juce::String (set[(size_t) i], 9) + " and saved as " + juce::String (values[(size_t) index], 9));
            }
        }

        void intoFreshInstance (const juce::MemoryBlock& saved, const std::vector<float>& values)
        {
            report.step ("restore into a fresh instance");
            // A second Session built from the same options. If opening fails, the check is
            // silently skipped and restores is not increased.
            auto fresh = Session::open (options, report);
            if (fresh == nullptr)
                return;

            fresh->prepare (48000.0, 512, report);
            fresh->instance().setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
            fresh->flush();

            const auto difference = firstDifference (*fresh, values, hostValues (*fresh));
            report.expect (difference.isEmpty(), "in a fresh instance, after restoring, " + difference);
            report.expect (sameBytes (fresh->saveState(), saved), "a fresh instance saves other bytes than the state it restored");
            fresh->instance().releaseResources();
            ++restores;
        }

        void tryBlob (const juce::MemoryBlock& host, const juce::MemoryBlock& baseline,
                      const juce::MemoryBlock& blob, const juce::String& what, bool mayBeValid)
        {
            // The damaged blob is placed inside the good host state, so only the module's own part
            // is damaged.
            const auto wrapped = Session::withComponentState (host, blob);
            session.instance().setStateInformation (wrapped.getData(), static_cast<int> (wrapped.getSize()));
            ++blobs;

            // An unchanged component state means the blob was ignored, the expected outcome.
            // Nothing needs restoring then.
            if (sameBytes (session.componentState(), baseline))
                return;

            if (! mayBeValid)
            {
                report.fail ("a component state " + what + " was not ignored");
            }
            else
            {
                ++accepted;
                checkSane (what);
            }

            // Restores the good state so the next blob is compared against the same baseline.
            session.instance().setStateInformation (host.getData(), static_cast<int> (host.getSize()));

            // If the good state no longer restores exactly, later comparisons would be against the
            // wrong starting point. Setting stopped ends the damage loops.
            if (! report.expect (sameBytes (session.componentState(), baseline), "the saved state cannot be restored after one " + what))
                stopped = true;
        }

        void tryDocument (const juce::MemoryBlock& host, const juce::MemoryBlock& baseline,
                          const juce::MemoryBlock& blob, const juce::String& what)
        {
            const auto wrapped = Session::withComponentState (host, blob);
            session.instance().setStateInformation (wrapped.getData(), static_cast<int> (wrapped.getSize()));
            session.flush();
            ++blobs;

            // Unlike tryBlob, every document is checked for sanity whether or not the module
            // changed its state.
            checkSane (what);

            // Nor may the damage be saved again with the project.
            const auto saved = session.componentState();
            // Every value attribute the module writes back must be finite. This applies only if
            // the re-saved state parses as a document.
            if (const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), static_cast<int> (saved.getSize())))
                for (auto* child : xml->getChildIterator())
                    if (child->hasAttribute ("value"))
                        report.expect (std::isfinite (child->getDoubleAttribute ("value")),
                                       "after a state with " + what + ", the module saves " + child->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()));

            session.instance().setStateInformation (host.getData(), static_cast<int> (host.getSize()));

            if (! report.expect (sameBytes (session.componentState(), baseline), "the saved state cannot be restored after one with " + what))
                stopped = true;
        }

        void checkSane (const juce::String& what)
        {
            for (auto* parameter : session.instance().getParameters())
            {
                const auto value = parameter->getValue();
                // Normalised parameter values must be finite and lie in 0 to 1 inclusive.
                report.expect (std::isfinite (value) && value >= 0.0f && value <= 1.0f,
                               "after a state with " + what + ", \"" + parameter->getName (64) + "\" is " + juce::String (value));
            }

            // Stereo noise within ±0.25 over one 512-sample block. It draws from the shared
            // generator, which shifts the values that later checks draw.
            juce::AudioBuffer<float> noise (2, 512);
            for (int channel = 0; channel < 2; ++channel)
                for (int i = 0; i < 512; ++i)
                    noise.setSample (channel, i, 0.25f * (random.nextFloat() * 2.0f - 1.0f));

            session.process (noise, { 512 });

            // findBadSample examines all 512 samples with a limit of 100. Any text it returns is
            // reported as a failure.
            if (const auto problem = findBadSample (noise, 0, 512, 100.0f); problem.isNotEmpty())
                report.fail ("after a state with " + what + ": " + problem);
        }

        const Options& options;
        Report& report;
        Session& session;
        juce::Random random;
        // restores counts completed round trips, including the fresh-instance one. blobs counts
        // every state tried across the blob and document tests, and accepted counts changed states
        // that passed sanity checks.
        juce::int64 restores = 0, blobs = 0, accepted = 0;
        // Set once a good state fails to restore. It stays set, so every later damage loop also
        // stops early.
        bool stopped = false;
    };
}

void checkState (const Options& options, Report& report)
{
    auto session = Session::open (options, report);
    if (session == nullptr)
        return;

    // Every check runs on a session prepared at 48 kHz with 512-sample blocks, matching the block
    // size checkSane processes.
    session->prepare (48000.0, 512, report);

    // Round trips run first on the session's untouched state. Each later test starts by
    // randomising and saving its own baseline.
    StateChecks checks (options, report, *session);
    checks.roundTrips();
    checks.damagedBlobs();
    checks.damagedDocuments();

    session->instance().releaseResources();
}

} // namespace validation
