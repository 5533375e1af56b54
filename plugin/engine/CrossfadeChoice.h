#pragma once

#include "ColorEQParams.h"

#include <cstdint>

/** How a new parameter set reaches the sound, decided from the sets alone:
    pure functions, so that the crossfader only carries them out. */
namespace CrossfadeChoice
{
    /** Moves of more than this fraction of a control's range are large. */
    constexpr float largeMove = 0.5f;

    /** Moves of more than this fraction count as having moved at all. */
    constexpr float smallMove = 1.0f / 32.0f;

    enum class Decision
    {
        direct,      // the active engine glides to the new set
        tentative,   // warm the other engine up, but hold until the next block shows what the move was
        crossfade    // warm the other engine up and fade to it
    };

    /** The decision for a move from one set to another, elapsedSeconds after
        the previous decision. A new version (a preset, a restored state, values
        from the page) crossfades whatever it changes; a switch ("curve", "hpf",
        "lpf") always does; a large move crossfades when it came fast, and is
        tentative otherwise, unless the same controls already moved the same way
        (previousMoves, the small-move mask of the previous decision). */
    Decision decide (const ColorEQParams& from, const ColorEQParams& to, double elapsedSeconds,
                     bool newVersion, uint32_t previousMoves) noexcept;

    enum class Resolution
    {
        confirm,     // the held crossfade goes on
        cancel,      // drop it: the same controls moved on the same way, so the old engine glides
        decideAnew   // drop it and decide the newest set from scratch
    };

    /** What the block after a tentative decision makes of it: outgoing is the
        set the old engine plays, held the set that caused the hold, latest the
        block's set; sameVersion when latest came under the held set's version. */
    Resolution resolveHeld (const ColorEQParams& outgoing, const ColorEQParams& held, const ColorEQParams& latest,
                            bool sameVersion) noexcept;

    /** True when "curve", "hpf" or "lpf" differ. */
    bool switchesDiffer (const ColorEQParams& a, const ColorEQParams& b) noexcept;
}
