/*
 * Tests for the crossfader that runs two `ColorEQEngine` instances and chooses, per host block,
 * how a new snapshot is applied. `beginBlock` takes the block's snapshot and `process` renders it.
 * The `Host` helper keeps these in step over a shared input and output. The tests check decisions
 * and their follow-ups, the 20 ms warm-up and 30 ms fade at several rates, snapshots held during a
 * crossfade, and the incoming engine's bit-exact state. They also check that transitions add no
 * high-band energy, which a hard switch does.
 */
#include "EngineCrossfader.h"

#include "EngineTestSupport.h"
#include "common/ExactlyEqual.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

using namespace engine_test;

namespace
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 256;

    std::unique_ptr<EngineCrossfader> preparedCrossfader (double sampleRate = rate)
    {
        auto x = std::make_unique<EngineCrossfader>();
        x->prepare (sampleRate, 512);
        return x;
    }

    // Feeds host blocks of a signal through the crossfader, one snapshot per block.
    struct Host
    {
        // `output` starts as a copy of `input` and is processed in place, so `input` remains
        // available as a reference.
        explicit Host (EngineCrossfader& x, Stereo signal) : fader (x), input (std::move (signal)), output (input) {}

        void block (const ColorEQParams& snapshot, int n = blockSize)
        {
            fader.beginBlock (snapshot);
            silentBlock (n);
        }

        // A block processed without a snapshot of its own (the samples still count).
        void silentBlock (int n)
        {
            // Clamps n to what is left, so the final block of any test stays inside the buffers.
            n = std::min (n, static_cast<int> (output.size() - position));
            fader.process (output.left.data() + position, output.right.data() + position, n);
            position += static_cast<std::size_t> (n);
        }

        EngineCrossfader& fader;
        Stereo input, output;
        std::size_t position = 0;
    };

    ColorEQParams withDrive (float drive)
    {
        ColorEQParams p;
        p.drive = drive;
        return p;
    }

    enum class Outcome { direct, crossfade, tentative };

    // The state is read from the crossfader's fields: a negative `crossfadePosition` means no
    // crossfade is running. If one is running, `tentativeSwitch` tells a held crossfade apart from
    // one that is proceeding.
    Outcome outcomeOf (const EngineCrossfader& x)
    {
        if (x.crossfadePosition < 0)
            return Outcome::direct;

        return x.tentativeSwitch ? Outcome::tentative : Outcome::crossfade;
    }

    // Two sets at mix 0 that differ by a switch and the output gain: each
    // engine's output is the input delayed, times its own gain.
    struct GainSwitch
    {
        // With mix 0 both engines pass the delayed input. Switching the curve forces a crossfade,
        // and the −6 dB output gain gives each engine a different level, so the output shows the
        // fade weight directly.
        GainSwitch()
        {
            from.mix = 0.0f;
            to = from;
            to.curve = 1;
            to.outputGain = -6.0f;
        }

        ColorEQParams from, to;
        float newGain = std::pow (10.0f, -6.0f * 0.05f);
    };

    const char* nameOf (Outcome o)
    {
        return o == Outcome::direct ? "direct" : (o == Outcome::crossfade ? "crossfade" : "tentative");
    }
}

// 20 ms and 30 ms are 882 and 1323 samples at 44.1 kHz, 960 and 1440 at 48 kHz, and 1920 and 2880
// at 96 kHz. The input is 1.0, so the first output that is not exactly 1 must come one sample
// after the warm-up. The first output exactly equal to the new gain must come at warm-up plus
// fade.
TEST (EngineCrossfader, atEveryRateTheOldEngineIsHeardAloneFor20msAndTheFadeTakes30ms)
{
    struct Case { double rate; int warmup; int fade; };
    const GainSwitch change;

    for (const auto& c : { Case { 44100, 882, 1323 }, Case { 48000, 960, 1440 }, Case { 96000, 1920, 2880 } })
    {
        auto x = preparedCrossfader (c.rate);
        const int length = c.warmup + c.fade + 2 * blockSize;
        Host host (*x, Stereo (static_cast<std::size_t> (blockSize + length), 1.0f));
        host.block (change.from);

        while (host.position < host.output.size())
            host.block (change.to);

        // Sample 0 here is the first sample of the block that carries the change; the block before
        // it was rendered with the old set.
        const auto at = [&] (int s) { return host.output.left[static_cast<std::size_t> (blockSize + s)]; };
        int firstFaded = -1, firstArrived = -1;

        for (int s = 0; s < length; ++s)
        {
            if (firstFaded < 0 && ! quill::exactlyEqual (at (s), 1.0f))
                firstFaded = s;

            if (firstArrived < 0 && quill::exactlyEqual (at (s), change.newGain))
                firstArrived = s;
        }

        // The fade weight is 0 up to the end of the warm-up and reaches 1 with its last sample.
        EXPECT_EQ (firstFaded, c.warmup + 1) << c.rate;
        EXPECT_EQ (firstArrived, c.warmup + c.fade) << c.rate;
    }
}

TEST (EngineCrossfader, aCrossfadeKeepsTheOutgoingEngineAloneFor20msThenFadesIn30ms)
{
    const GainSwitch change;
    const auto& from = change.from;
    const auto& to = change.to;
    const auto newGain = change.newGain;

    auto x = preparedCrossfader();
    Host host (*x, Stereo (256 + 10 * blockSize, 1.0f));
    host.block (from);

    for (int block = 0; block < 10; ++block)
    {
        host.block (to);

        if (block == 0)
        {
            EXPECT_EQ (outcomeOf (*x), Outcome::crossfade);
        }
    }

    const auto at = [&] (int sample) { return host.output.left[static_cast<std::size_t> (256 + sample)]; };

    // During the 960-sample warm-up only the outgoing engine is heard. After that, the output must
    // fall strictly with each sample while staying above the new gain, through sample 2399.
    for (int s = 0; s <= 960; ++s)
        ASSERT_EQ (at (s), 1.0f) << s;

    for (int s = 961; s < 2400; ++s)
    {
        ASSERT_LT (at (s), at (s - 1)) << s;
        ASSERT_GT (at (s), newGain) << s;
    }

    // Halfway through the fade, at 960 + 720, the output must be the exact average of the two
    // gains, which shows the fade is linear in amplitude.
    EXPECT_FLOAT_EQ (at (960 + 720), 1.0f + (newGain - 1.0f) * 0.5f);

    for (int s = 2400; s < 10 * blockSize; ++s)
        ASSERT_EQ (at (s), newGain) << s;

    // After the fade, the crossfader is idle and engine 1, the one that took the new set, is
    // active.
    EXPECT_EQ (x->crossfadePosition, -1);
    EXPECT_EQ (x->activeEngine, 1);
    EXPECT_EQ (x->engine[1].params.outputGain, -6.0f);
}

TEST (EngineCrossfader, decisionsFollowTheVersionTheSwitchesAndHowFastControlsMoved)
{
    struct Case
    {
        const char* what;
        ColorEQParams from, to;
        int samplesBetween;
        Outcome expected;
    };

    // These rebuild the `CrossfadeChoice` cases through the whole crossfader, with time measured
    // in samples. For example, 256 samples is 5.3 ms and 1024 samples is 21.3 ms at 48 kHz. A 0.6
    // move over 1024 samples is slower than one range per 20 ms, so it is held.
    auto versioned = [] (ColorEQParams p, int v) { p.version = v; return p; };
    auto with = [] (ColorEQParams p, auto change) { change (p); return p; };
    const ColorEQParams defaults;

    const Case cases[] = {
        { "a fast large drive move", withDrive (0.2f), withDrive (0.8f), 256, Outcome::crossfade },
        { "a slower large drive move", withDrive (0.2f), withDrive (0.8f), 1024, Outcome::tentative },
        { "a small drive move", withDrive (0.2f), withDrive (0.6f), 256, Outcome::direct },
        { "a large move slower than a full range in 20 ms", withDrive (0.1f), withDrive (0.9f), 4096, Outcome::tentative },
        { "a preset differing by 0.01 dB", defaults, versioned (with (defaults, [] (auto& p) { p.lowGain = 0.01f; }), 1), 20000, Outcome::crossfade },
        { "a preset equal to the current values", defaults, versioned (defaults, 1), 256, Outcome::direct },
        { "the curve switched", defaults, with (defaults, [] (auto& p) { p.curve = 1; }), 20000, Outcome::crossfade },
        { "the high-pass switched", defaults, with (defaults, [] (auto& p) { p.hpfOn = true; }), 20000, Outcome::crossfade },
        { "the low-pass switched", defaults, with (defaults, [] (auto& p) { p.lpfOn = true; }), 20000, Outcome::crossfade },
        { "a cutoff moved while its filter is off", defaults,
          with (defaults, [] (auto& p) { p.hpfFreq = 500.0f; p.lpfFreq = 2000.0f; }), 256, Outcome::direct },
        { "a drive-mode change", defaults, with (defaults, [] (auto& p) { p.mode = 2; }), 256, Outcome::direct },
    };

    for (const auto& c : cases)
    {
        auto x = preparedCrossfader();
        Host host (*x, Stereo (static_cast<std::size_t> (c.samplesBetween + 256), 0.1f));
        host.block (c.from);
        // The from-block is itself 256 samples long, so this gap brings the distance between the
        // two `beginBlock` calls to `samplesBetween`. For 256 the gap is 0.
        host.silentBlock (c.samplesBetween - blockSize);
        const auto active = x->activeEngine;
        host.block (c.to);

        EXPECT_EQ (outcomeOf (*x), c.expected) << c.what << ": " << nameOf (outcomeOf (*x));
        EXPECT_EQ (x->current.version, c.to.version) << c.what;
        EXPECT_EQ (x->lastParamVersion, c.to.version) << c.what;

        // A direct decision updates the active engine in place. Any other decision loads the new
        // set into the engine that is not yet heard.
        if (c.expected == Outcome::direct)
        {
            EXPECT_EQ (x->activeEngine, active) << c.what;
            EXPECT_FALSE (ColorEQParams::differs (x->engine[static_cast<std::size_t> (active)].params, c.to)) << c.what;
        }
        else
        {
            EXPECT_FALSE (ColorEQParams::differs (x->engine[static_cast<std::size_t> (1 - active)].params, c.to)) << c.what;
        }
    }
}

// The hold is set up by a drive move from 0.2 to 0.8, made 1024 samples after the last decision. A
// drag cancels it: the active engine takes the new drive and glides there, and the change counter
// restarts at one block. A confirmation whose set differs from the held one stays pending; a
// confirmation that matches, or a fresh decision, does not.
TEST (EngineCrossfader, theBlockAfterATentativeDecisionConfirmsOrCancelsIt)
{
    struct Case
    {
        const char* what;
        ColorEQParams next;
        Outcome expected;
        bool pending;
    };

    auto drive = [] (float d, float mix = 1.0f) { auto p = withDrive (d); p.mix = mix; return p; };
    auto newVersion = drive (0.8f);
    newVersion.version = 5;
    auto switched = drive (0.8f);
    switched.lpfOn = true;

    const Case cases[] = {
        { "the drive kept rising: a drag, the old engine glides", drive (0.85f), Outcome::direct, false },
        { "the drive stayed (or the read was dropped)", drive (0.8f), Outcome::crossfade, false },
        { "the drive stayed while the mix moved a little", drive (0.8f, 0.99f), Outcome::crossfade, true },
        { "the drive went back down", drive (0.7f), Outcome::crossfade, true },
        { "a new version: decided anew", newVersion, Outcome::crossfade, false },
        { "a switch changed: decided anew", switched, Outcome::crossfade, false },
    };

    for (const auto& c : cases)
    {
        auto x = preparedCrossfader();
        Host host (*x, Stereo (4096, 0.1f));
        host.block (drive (0.2f), 1024);
        host.block (drive (0.8f));
        ASSERT_EQ (outcomeOf (*x), Outcome::tentative);
        const auto active = x->activeEngine;
        host.block (c.next);

        EXPECT_EQ (outcomeOf (*x), c.expected) << c.what;
        EXPECT_EQ (x->pendingChange, c.pending) << c.what;
        EXPECT_EQ (x->activeEngine, active) << c.what;

        if (c.expected == Outcome::direct)
        {
            EXPECT_EQ (x->engine[static_cast<std::size_t> (active)].params.drive, c.next.drive) << c.what;
            EXPECT_EQ (x->samplesSinceChange, blockSize) << c.what;
        }
    }
}

// After the hold, 2048 more samples are rendered, well past the 960-sample warm-up. The crossfade
// must wait at the end of the warm-up, still held. The output must match, bit for bit, a
// crossfader that stayed at drive 0.2 for the same 1024 + 256 + 2048 samples.
TEST (EngineCrossfader, aHeldCrossfadeWaitsSilentlyAtTheEndOfItsWarmup)
{
    auto x = preparedCrossfader();
    Host host (*x, stereoSine (8192, 200.0, rate, 0.5));
    host.block (withDrive (0.2f), 1024);
    host.block (withDrive (0.8f));
    ASSERT_TRUE (x->tentativeSwitch);

    host.silentBlock (2048);
    EXPECT_EQ (x->crossfadePosition, x->warmupSamples);
    EXPECT_TRUE (x->tentativeSwitch);

    // The other engine is still unheard: the output is the old engine's.
    auto alone = preparedCrossfader();
    Host reference (*alone, host.input);
    reference.block (withDrive (0.2f), 1024);
    reference.block (withDrive (0.2f), blockSize + 2048);

    for (std::size_t i = 0; i < host.position; ++i)
        ASSERT_EQ (host.output.left[i], reference.output.left[i]) << i;
}

TEST (EngineCrossfader, aTentativeMoveInTheDirectionAlreadyTravelledIsApplied)
{
    auto x = preparedCrossfader();
    Host host (*x, Stereo (8192, 0.1f));
    host.block (withDrive (0.1f), 1024);
    host.block (withDrive (0.15f), 1024);   // up by more than 1/32
    ASSERT_EQ (outcomeOf (*x), Outcome::direct);
    host.block (withDrive (0.75f));         // up by more than half the range, slowly
    EXPECT_EQ (outcomeOf (*x), Outcome::direct);
    EXPECT_EQ (x->engine[0].params.drive, 0.75f);
}

// Even a set that changes a switch, the drive and the version must be applied directly after
// `reset`, and its version must be recorded.
TEST (EngineCrossfader, theFirstBlockAfterAResetAppliesItsSetDirectly)
{
    auto x = preparedCrossfader();
    Host host (*x, Stereo (4096, 0.1f));
    host.block ({});
    x->reset();

    auto p = withDrive (0.9f);
    p.curve = 1;
    p.version = 3;
    host.block (p);

    EXPECT_EQ (outcomeOf (*x), Outcome::direct);
    EXPECT_EQ (x->engine[static_cast<std::size_t> (x->activeEngine)].params.drive, 0.9f);
    EXPECT_EQ (x->lastParamVersion, 3);
}

// During the curve crossfade, two further snapshots arrive and only the last one is kept as
// pending. The crossfade starts at sample 256 and lasts 2400 samples, so it ends at 2656. The host
// has rendered 5120 samples by the end, which leaves 2464 samples since the new decision. That
// decision holds the pending set on engine 0.
TEST (EngineCrossfader, snapshotsDuringACrossfadeAreKeptAndTheLastIsDecidedAtItsEnd)
{
    auto x = preparedCrossfader();
    Host host (*x, Stereo (16384, 0.1f));
    host.block ({});

    ColorEQParams switched;
    switched.curve = 1;
    host.block (switched);
    ASSERT_EQ (outcomeOf (*x), Outcome::crossfade);

    // A large move arrives during the crossfade; the one after it wins.
    auto moved = switched;
    moved.drive = 0.3f;
    host.block (moved);
    auto last = switched;
    last.drive = 0.95f;
    host.block (last);
    EXPECT_TRUE (x->pendingChange);
    EXPECT_FALSE (ColorEQParams::differs (x->pending, last));

    // The crossfade ends inside this block; the pending set, a move of 0.7 that
    // came long after the last decision, is held, not applied through the
    // same-direction rule.
    host.silentBlock (4096);
    EXPECT_FALSE (x->pendingChange);
    EXPECT_EQ (x->activeEngine, 1);
    EXPECT_EQ (outcomeOf (*x), Outcome::tentative);
    EXPECT_EQ (x->engine[0].params.drive, 0.95f);
    EXPECT_EQ (x->samplesSinceChange, 5120 - (256 + 2400));
}

TEST (EngineCrossfader, anEmptyCallChangesNothing)
{
    // A zero-length call must not mark the crossfader as having processed, must not count samples,
    // and must not write to the buffers.
    auto x = preparedCrossfader();
    float sample = 0.5f;
    x->process (&sample, &sample, 0);
    EXPECT_FALSE (x->hasProcessed);
    EXPECT_EQ (x->samplesSinceChange, 0);
    EXPECT_EQ (sample, 0.5f);
}

namespace
{
    // Energy above 2 kHz per 200 Hz period, for a 200 Hz sine driven hard
    // enough that its harmonics give the steady state a clear level there.
    struct HighBandEnergy
    {
        // 94 blocks of 256 put the change at sample 24064, followed by half a second of audio.
        static constexpr std::size_t window = 240;                 // one period at 48 kHz
        static constexpr std::size_t changeBlock = 94;
        static constexpr std::size_t changeAt = changeBlock * blockSize;
        static constexpr std::size_t length = changeAt + 24000;

        static Stereo input()  { return stereoSine (length, 200.0, rate, 0.5); }

        explicit HighBandEnergy (const std::vector<float>& output)
            : energies (windowEnergies (highPass4 (output, 2000.0, rate), window))
        {
        }

        // The louder of the steady states before and after the transition.
        double steady() const
        {
            // Steady windows are taken from window 60 up to the one just before the change (index
            // 99), and from 12000 samples after the change (window 150) to the end. The transition
            // is windows 99 to 125, which covers the change and the 6000 samples after it.
            const auto before = maxOf (energies, 60, changeAt / window - 1);
            const auto after = maxOf (energies, (changeAt + 12000) / window, energies.size());
            return std::max (before, after);
        }

        double duringTransition() const
        {
            return maxOf (energies, changeAt / window - 1, (changeAt + 6000) / window);
        }

        std::vector<double> energies;
    };

    ColorEQParams colouredDrive()
    {
        ColorEQParams p;
        p.drive = 0.75f;
        p.lowGain = 6.0f;
        p.midGain = -4.0f;
        p.midFreq = 700.0f;
        p.highGain = 5.0f;
        return p;
    }
}

TEST (EngineCrossfader, transitionsAddNoEnergyAbove2kHzWhileAHardSwitchDoes)
{
    struct Case
    {
        const char* what;
        ColorEQParams from, to, confirm;
        // The from-set is applied this many blocks before the change. For the confirmed hold, 4
        // blocks (21 ms) make the 0.2 to 0.8 move slow enough to be held, and the next block
        // confirms it.
        int gapBlocks;     // blocks between the from-set's decision and the change
    };

    const auto base = colouredDrive();
    auto preset = base;
    preset.version = 1;
    preset.lowGain = -6.0f;
    preset.drive = 0.5f;
    preset.mode = 1;
    preset.outputGain = -9.0f;
    auto bold = base;
    bold.curve = 1;
    bold.hpfOn = true;
    bold.hpfFreq = 150.0f;
    auto sat = base;
    sat.mode = 2;
    auto lowDrive = base;
    lowDrive.drive = 0.2f;
    auto highDrive = base;
    highDrive.drive = 0.8f;

    const Case cases[] = {
        { "preset jump", base, preset, preset, 80 },
        { "switch toggle", base, bold, bold, 80 },
        { "drive-mode fade", base, sat, sat, 80 },
        { "confirmed hold", lowDrive, highDrive, highDrive, 4 },
    };

    for (const auto& c : cases)
    {
        auto x = preparedCrossfader();
        Host host (*x, HighBandEnergy::input());
        std::size_t block = 0;

        for (; block < HighBandEnergy::changeBlock - static_cast<std::size_t> (c.gapBlocks); ++block)
            host.block (base);

        for (; block < HighBandEnergy::changeBlock; ++block)
            host.block (c.from);

        host.block (c.to);
        host.block (c.confirm);

        while (host.position < host.output.size())
            host.block (c.confirm);

        const HighBandEnergy e (host.output.left);
        // A crossfade may raise the high-band energy to no more than twice the steady level, which
        // is about 3 dB.
        EXPECT_LT (e.duringTransition(), 2.0 * e.steady()) << c.what << ": "
            << signal_analysis::powerToDecibels (e.duringTransition() / e.steady()) << " dB";
    }

    // Negative control: the same preset jump as a hard switch between two settled engines.
    ColorEQEngine before, after;
    before.prepare (rate, 512);
    after.prepare (rate, 512);
    before.params = base;
    after.params = preset;
    const auto input = HighBandEnergy::input();
    const auto a = run (before, input), b = run (after, input);

    // Switch where the two differ most within the period after the change.
    auto switchAt = HighBandEnergy::changeAt;

    for (auto i = HighBandEnergy::changeAt; i < HighBandEnergy::changeAt + HighBandEnergy::window; ++i)
        if (std::abs (a.left[i] - b.left[i]) > std::abs (a.left[switchAt] - b.left[switchAt]))
            switchAt = i;

    auto hard = a.left;
    std::copy (b.left.begin() + static_cast<std::ptrdiff_t> (switchAt), b.left.end(), hard.begin() + static_cast<std::ptrdiff_t> (switchAt));

    const HighBandEnergy e (hard);
    EXPECT_GT (e.duringTransition(), 10.0 * e.steady())
        << signal_analysis::powerToDecibels (e.duringTransition() / e.steady()) << " dB";
}

// Flipping the curve forces a crossfade. Right after `beginBlock`, a copy of the incoming engine
// processes the same host input on its own. The crossfader's scratch output must match that copy,
// and every oversampler stage must end with the same history.
TEST (EngineCrossfader, theIncomingEngineTakesTheActiveOnesUpsampledInputBitForBit)
{
    // Left to itself, the incoming engine would upsample the same input the
    // same way: its output and the state it ends in must not tell the
    // difference. Fully wet and driven, so that the output shows the whole path.
    ColorEQParams from;
    from.drive = 0.7f;
    from.mix = 1.0f;
    auto to = from;
    to.curve = 1 - from.curve;

    auto x = preparedCrossfader();
    Host host (*x, stereoSine (4 * blockSize, 1370.0, rate, 0.6));
    host.block (from);

    // Three blocks of the warm-up, each one chunk of the crossfade.
    for (int block = 0; block < 3; ++block)
    {
        const auto start = static_cast<std::ptrdiff_t> (host.position);
        x->beginBlock (to);
        ASSERT_GE (x->crossfadePosition, 0) << block;
        const auto incoming = static_cast<std::size_t> (1 - x->activeEngine);
        auto alone = std::make_unique<ColorEQEngine> (x->engine[incoming]);
        host.silentBlock (blockSize);

        std::vector<float> left (host.input.left.begin() + start, host.input.left.begin() + start + blockSize);
        std::vector<float> right (host.input.right.begin() + start, host.input.right.begin() + start + blockSize);
        alone->process (left.data(), right.data(), blockSize);

        for (std::size_t i = 0; i < left.size(); ++i)
        {
            ASSERT_EQ (x->scratchLeft[i], left[i]) << block << " " << i;
            ASSERT_EQ (x->scratchRight[i], right[i]) << block << " " << i;
        }

        for (std::size_t c = 0; c < 2; ++c)
            for (std::size_t s = 0; s < alone->oversamplers[c].stages.size(); ++s)
                EXPECT_TRUE (x->engine[incoming].oversamplers[c].stages[s].holdsTheSameHistoryAs (alone->oversamplers[c].stages[s]))
                    << block << " channel " << c << " stage " << s;
    }
}
