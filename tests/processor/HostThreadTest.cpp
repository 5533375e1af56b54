/*
 * Tests how program changes, state restores and preset loads behave when a host calls them from
 * its own thread, while the test thread plays the message thread. dispatchUntil pumps that
 * thread's messages so anything queued for it can run. The cases build a lock cycle the effect
 * must not close. They also check that a program chosen off the message thread is complete on
 * return, that a restored state outlives programs the host sends around it, and that a user preset
 * load waiting on a restore keeps the restore's program.
 */
#include "PresetTestSupport.h"
#include "support/MessagePump.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace
{
    // How long the callback thread waits for the host's lock before the test counts the host's
    // call as stuck.
    constexpr auto hostCallBound = std::chrono::seconds (5);

    juce::MemoryBlock saveState (juce::AudioProcessor& p)
    {
        juce::MemoryBlock block;
        p.getStateInformation (block);
        return block;
    }

    /** Runs this (the message) thread's loop until the condition holds or a long while has passed. */
    bool dispatchUntil (const std::function<bool()>& condition)
    {
        // A ten-second limit; dispatchUntil returns false once it passes.
        const auto deadline = juce::Time::getMillisecondCounter() + 10000;

        while (! condition())
        {
            if (juce::Time::getMillisecondCounter() > deadline)
                return false;

            // When dispatchReadyMessages returns false, the loop sleeps a millisecond instead of
            // spinning.
            if (! testsupport::dispatchReadyMessages())
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }

        return true;
    }

    class HostThread : public EffectWithTemporaryHome
    {
    protected:
        int programNamed (const juce::String& name) { return effect().findFactoryPreset (name); }

        /** A state of a factory program with edits made after choosing it. */
        juce::MemoryBlock tweakedProgramState (const juce::String& program)
        {
            EXPECT_TRUE (effect().loadPreset ("factory", program));
            setValue ("low", 7.3f);
            setValue ("drive", 0.61f);
            auto state = saveState (effect());
            // Returning to "Default" leaves the effect different from the saved state, so a later
            // restore visibly changes it.
            EXPECT_TRUE (effect().loadPreset ("factory", "Default"));
            return state;
        }
    };
}

TEST_F (HostThread, aProgramChangeOrRestoreNeverWaitsForTheMessageThread)
{
    // The shape of a host that holds its own lock while it calls the effect, while
    // another thread holds the framework's message-thread lock and calls back into
    // that host (the wrapper reporting a change, say). Neither may wait for the other.
    const auto state = tweakedProgramState ("Snare Feathers");
    const auto program = programNamed ("Jungle Smash");

    struct Case { const char* what; std::function<void()> call; };

    for (const auto& c : { Case { "program change", [&] { effect().setCurrentProgram (program); } },
                           Case { "state restore", [&] { effect().setStateInformation (state.getData(), (int) state.getSize()); } } })
    {
        std::timed_mutex hostLock;
        std::atomic<bool> messageThreadHeld { false }, hostLockHeld { false }, callbackDone { false };
        bool callbackReachedTheHost = false;

        // The callback thread takes the message-thread lock first and waits until the host holds
        // its own lock. It then tries that lock for at most hostCallBound, and only gets it once
        // the host's call has returned.
        std::thread callback ([&]
        {
            const juce::MessageManagerLock messageThread;
            messageThreadHeld = true;

            while (! hostLockHeld)
                std::this_thread::yield();

            callbackReachedTheHost = hostLock.try_lock_for (hostCallBound);
            if (callbackReachedTheHost)
                hostLock.unlock();

            callbackDone = true;
        });

        // The host thread waits until the message-thread lock is taken, so its call always runs
        // while another thread holds that lock. If the call waited for the message thread, both
        // threads would stay stuck until the callback's timeout.
        std::thread host ([&]
        {
            while (! messageThreadHeld)
                std::this_thread::yield();

            const std::lock_guard<std::timed_mutex> ownLock (hostLock);
            hostLockHeld = true;
            c.call();
        });

        // This thread is the message thread: the callback's lock needs it to run its loop.
        EXPECT_TRUE (dispatchUntil ([&] { return callbackDone.load(); })) << c.what;
        host.join();
        callback.join();
        EXPECT_TRUE (callbackReachedTheHost) << c.what << ": the host's call waited for the message thread";
    }

    // The name is awaited while dispatching, since it may be updated from queued messages.
    ASSERT_TRUE (dispatchUntil ([&] { return effect().getPresetName() == "Snare Feathers"; }));
    EXPECT_EQ (saveState (effect()), state) << "the restore came last and must stand";
}

TEST_F (HostThread, aProgramChosenOnAHostThreadIsWholeWhenTheCallReturns)
{
    auto& e = effect();
    const auto program = programNamed ("Snare Feathers");
    // Index 0 is "Default", so a positive index proves the name was found and differs from the
    // current program.
    ASSERT_GT (program, 0);

    std::thread host ([&] { e.setCurrentProgram (program); });
    host.join();

    EXPECT_EQ (e.getCurrentProgram(), program);
    EXPECT_EQ (e.getPresetName(), "Snare Feathers");
    // Compared as JSON text right after join, with no dispatching, so the values must already
    // match the preset when the call returns.
    EXPECT_EQ (juce::JSON::toString (e.currentValues()), juce::JSON::toString (e.presetValues (e.getFactoryPresets()[(size_t) program])));
}

TEST_F (HostThread, aRestoreIsNeverOverwrittenByAProgramTheHostSends)
{
    // Hosts send the program parameter when they open a project, before or after
    // the state; either way the restored state stands.
    const auto state = tweakedProgramState ("Snare Feathers");
    const auto shown = programNamed ("Snare Feathers");
    const auto other = programNamed ("Jungle Smash");

    struct Case { const char* order; int programBefore; int programAfter; };

    // -1 means no program is sent at that point; the third case sends the same program the state
    // shows.
    for (const auto& c : { Case { "program, then state", shown, -1 },
                           Case { "another program, then state", other, -1 },
                           Case { "state, then the program it shows", -1, shown } })
    {
        std::atomic<bool> sent { false };
        std::thread host ([&]
        {
            if (c.programBefore >= 0)
                effect().setCurrentProgram (c.programBefore);

            effect().setStateInformation (state.getData(), (int) state.getSize());

            if (c.programAfter >= 0)
                effect().setCurrentProgram (c.programAfter);

            sent = true;
        });
        // Dispatching while the host thread runs lets any call that waits on the message thread go
        // ahead.
        EXPECT_TRUE (dispatchUntil ([&] { return sent.load(); }));
        host.join();

        // Whatever was queued for the message thread has run.
        std::atomic<bool> drained { false };
        // Messages run in the order they were posted, so once this one has run, everything queued
        // before it has run too.
        juce::MessageManager::callAsync ([&] { drained = true; });
        ASSERT_TRUE (dispatchUntil ([&] { return drained.load(); }));

        EXPECT_EQ (saveState (effect()), state) << c.order;
        EXPECT_EQ (effect().getCurrentProgram(), shown) << c.order;
        // Back to "Default" so the next case starts from a state different from the saved one.
        EXPECT_TRUE (effect().loadPreset ("factory", "Default"));
    }
}

TEST_F (HostThread, aUserPresetLoadKeepsTheProgramOfARestoreItWaitedFor)
{
    auto& e = effect();
    // The user preset "Mine" holds low at 3. The restored state comes from Jungle Smash with low
    // at -6, and the live effect sits on "Default" with low at 5.
    setValue ("low", 3.0f);
    ASSERT_TRUE (e.saveUserPreset ("Mine").isNotEmpty());

    const auto program = programNamed ("Jungle Smash");
    ASSERT_TRUE (e.loadPreset ("factory", "Jungle Smash"));
    setValue ("low", -6.0f);
    const auto state = saveState (e);
    ASSERT_TRUE (e.loadPreset ("factory", "Default"));
    setValue ("low", 5.0f);

    // The restore (on the host's thread) stops inside its rewrite until the
    // page's load has begun and reached the bulk-update lock.
    struct Parking : juce::AudioProcessorValueTreeState::Listener
    {
        void parameterChanged (const juce::String&, float) override
        {
            // The test thread's own load also changes "low"; returning here keeps it from parking
            // itself.
            if (juce::MessageManager::getInstance()->isThisTheMessageThread())
                return;

            std::unique_lock<std::mutex> lock (mutex);
            restoreStarted = true;
            changed.notify_all();
            // Holds the restore until the load has begun. The 200 ms sleep outside the lock then
            // gives the load time to reach the bulk-update lock while the restore is still inside
            // its rewrite.
            changed.wait_for (lock, std::chrono::seconds (5), [this] { return loadStarted; });
            lock.unlock();
            std::this_thread::sleep_for (std::chrono::milliseconds (200));
        }

        std::mutex mutex;
        std::condition_variable changed;
        bool restoreStarted = false, loadStarted = false;
    } parking;

    // Only changes to "low" park, and the restore changes "low" from 5 to -6.
    e.getValueTreeState().addParameterListener ("low", &parking);
    std::thread host ([&] { e.setStateInformation (state.getData(), (int) state.getSize()); });

    {
        std::unique_lock<std::mutex> lock (parking.mutex);
        // The load starts only after the restore is parked, which fixes the order the test needs.
        EXPECT_TRUE (parking.changed.wait_for (lock, std::chrono::seconds (5), [&] { return parking.restoreStarted; }));
        parking.loadStarted = true;
        parking.changed.notify_all();
    }

    EXPECT_TRUE (e.loadPreset ("user", "Mine"));
    host.join();
    // Removed before parking goes out of scope, so the state keeps no listener pointing at a dead
    // object.
    e.getValueTreeState().removeParameterListener ("low", &parking);

    // The load waited for the restore and then applied the user values: low ends at 3, while the
    // program stays at Jungle Smash's index.
    EXPECT_EQ (e.getCurrentProgram(), program);
    EXPECT_NEAR (valueOf ("low"), 3.0f, 1.0e-4f);
}
