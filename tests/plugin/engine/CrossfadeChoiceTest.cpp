/*
 * Tests for the pure decision rules that choose how a new parameter snapshot reaches the audio.
 * `decide` takes the previous and new sets, the seconds since the last decision, a new-version
 * flag and the previous movement bits. It returns direct (apply in place), crossfade, or tentative
 * (prepare a crossfade but hold it). `resolveHeld` then looks at the block after a tentative
 * decision and confirms it, cancels it, or asks for a fresh decision.
 */
#include "CrossfadeChoice.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
    using CrossfadeChoice::Decision;
    using CrossfadeChoice::Resolution;

    // Builds a default set changed by one lambda. A function pointer is enough because none of the
    // lambdas capture anything.
    ColorEQParams with (void (*change) (ColorEQParams&))
    {
        ColorEQParams p;
        change (p);
        return p;
    }

    ColorEQParams withDrive (float drive)
    {
        ColorEQParams p;
        p.drive = drive;
        return p;
    }

    const char* nameOf (Decision d)
    {
        return d == Decision::direct ? "direct" : (d == Decision::tentative ? "tentative" : "crossfade");
    }

    const char* nameOf (Resolution r)
    {
        return r == Resolution::confirm ? "confirm" : (r == Resolution::cancel ? "cancel" : "decide anew");
    }

    // This is bit 12 of `previousMoves`; the previous move is reported to `decide` through it.
    constexpr uint32_t driveUp = 1u << 12;   // the drive's "went up" bit
}

// A drive move of 0.6 is "large" because it exceeds half the range; exactly 0.5 does not count. At
// 0.0119 s the move is 0.6/0.0119 ≈ 50.4 ranges per second, faster than one range in 20 ms (50/s),
// so it crossfades. At 0.0121 s it is 49.6/s, so it is held. A slow large move in the direction of
// the previous `driveUp` move is applied directly. New versions and switches crossfade. Moves of
// cutoffs whose filter is off, mode changes and a NaN drive are all direct.
TEST (CrossfadeChoice, decisionsFollowTheVersionTheSwitchesAndHowFastControlsMoved)
{
    struct Case
    {
        const char* what;
        ColorEQParams from, to;
        double elapsed;
        bool newVersion;
        uint32_t previousMoves;
        Decision expected;
    };

    const ColorEQParams defaults;

    const Case cases[] = {
        { "a large move within 10 ms", withDrive (0.2f), withDrive (0.8f), 0.005, false, 0, Decision::crossfade },
        { "a large move faster than a full range in 20 ms", withDrive (0.2f), withDrive (0.8f), 0.0119, false, 0, Decision::crossfade },
        { "a large move slower than that", withDrive (0.2f), withDrive (0.8f), 0.0121, false, 0, Decision::tentative },
        { "a large move long after the last decision", withDrive (0.1f), withDrive (0.9f), 10.0, false, 0, Decision::tentative },
        { "a slow large move the same way as the last one", withDrive (0.1f), withDrive (0.9f), 0.1, false, driveUp, Decision::direct },
        { "a slow large move against the last one", withDrive (0.9f), withDrive (0.1f), 0.1, false, driveUp, Decision::tentative },
        { "a fast large move the same way still crossfades", withDrive (0.1f), withDrive (0.9f), 0.001, false, driveUp, Decision::crossfade },
        { "exactly half the range is not large", withDrive (0.25f), withDrive (0.75f), 0.001, false, 0, Decision::direct },
        { "a small move", withDrive (0.2f), withDrive (0.6f), 0.0, false, 0, Decision::direct },
        { "nothing moved", defaults, defaults, 0.0, false, 0, Decision::direct },
        { "a new version that changes 0.01 dB", defaults, with ([] (auto& p) { p.lowGain = 0.01f; }), 10.0, true, 0, Decision::crossfade },
        { "a new version that changes nothing", defaults, defaults, 0.0, true, 0, Decision::direct },
        { "the curve switched", defaults, with ([] (auto& p) { p.curve = 1; }), 10.0, false, 0, Decision::crossfade },
        { "the high-pass switched", defaults, with ([] (auto& p) { p.hpfOn = true; }), 10.0, false, 0, Decision::crossfade },
        { "the low-pass switched", defaults, with ([] (auto& p) { p.lpfOn = true; }), 10.0, false, 0, Decision::crossfade },
        { "cutoffs moved while their filters are off", defaults,
          with ([] (auto& p) { p.hpfFreq = 500.0f; p.lpfFreq = 2000.0f; }), 0.0, false, 0, Decision::direct },
        { "a drive-mode change", defaults, with ([] (auto& p) { p.mode = 2; }), 0.0, false, 0, Decision::direct },
        { "a NaN drive is passed over", defaults, with ([] (auto& p) { p.drive = std::numeric_limits<float>::quiet_NaN(); }), 0.0, false, 0, Decision::direct },
    };

    for (const auto& c : cases)
    {
        const auto d = CrossfadeChoice::decide (c.from, c.to, c.elapsed, c.newVersion, c.previousMoves);
        EXPECT_EQ (d, c.expected) << c.what << ": " << nameOf (d);
    }
}

// The hold always comes from drive 0.2 to 0.8. Drive moving on past 0.8 means the control is being
// dragged, so the hold is cancelled. Staying, staying with a small mix change, or going back down
// confirms it. A new version or a changed switch needs a fresh decision.
TEST (CrossfadeChoice, theBlockAfterAHoldConfirmsCancelsOrDecidesAnew)
{
    // The hold came from a drive move from 0.2 to 0.8; then the next block's set.
    struct Case
    {
        const char* what;
        float drive, mix;
        bool lowPassOn, sameVersion;
        Resolution expected;
    };

    const Case cases[] = {
        { "the drive kept rising: a drag", 0.85f, 1.0f, false, true, Resolution::cancel },
        { "the drive stayed", 0.8f, 1.0f, false, true, Resolution::confirm },
        { "the drive stayed while the mix moved a little", 0.8f, 0.99f, false, true, Resolution::confirm },
        { "the drive went back down", 0.7f, 1.0f, false, true, Resolution::confirm },
        { "a new version", 0.85f, 1.0f, false, false, Resolution::decideAnew },
        { "a switch changed", 0.8f, 1.0f, true, true, Resolution::decideAnew },
    };

    for (const auto& c : cases)
    {
        auto latest = withDrive (c.drive);
        latest.mix = c.mix;
        latest.lpfOn = c.lowPassOn;
        const auto r = CrossfadeChoice::resolveHeld (withDrive (0.2f), withDrive (0.8f), latest, c.sameVersion);
        EXPECT_EQ (r, c.expected) << c.what << ": " << nameOf (r);
    }
}
