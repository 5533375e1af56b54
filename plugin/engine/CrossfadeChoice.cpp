/*
 * Ranks the reasons to crossfade: a new version that changed something or a flipped switch comes
 * first, then a large move that came fast, then a large slow move held as tentative. resolveHeld
 * later settles such a hold.
 */
#include "CrossfadeChoice.h"

#include <algorithm>
#include <cmath>

namespace
{
    constexpr double fullRangeSeconds = 0.02;     // faster than a full range in this crossfades at once

    // The largest movement; NaN entries are passed over.
    float largestMovement (const ColorEQParams::Movement& deltas) noexcept
    {
        float g = 0.0f;

        for (auto d : deltas)
            if (std::abs (d) > g)
                g = std::abs (d);

        return g;
    }

    inline bool containsAll (uint32_t mask, uint32_t bits) noexcept
    {
        return (mask & bits) == bits;
    }
}

bool CrossfadeChoice::switchesDiffer (const ColorEQParams& a, const ColorEQParams& b) noexcept
{
    return a.curve != b.curve || a.hpfOn != b.hpfOn || a.lpfOn != b.lpfOn;
}

CrossfadeChoice::Decision CrossfadeChoice::decide (const ColorEQParams& from, const ColorEQParams& to, double elapsedSeconds,
                                                   bool newVersion, uint32_t previousMoves) noexcept
{
    if ((newVersion && ColorEQParams::differs (from, to)) || switchesDiffer (from, to))
        return Decision::crossfade;

    const auto g = largestMovement (ColorEQParams::normalisedDeltas (from, to));
    // The limit scales with the time since the last decision. After 10 ms it stays 0.5; after 40
    // ms it is 0.04/0.02 = 2, so a slower move can only reach the tentative branch.
    const auto limit = std::max (largeMove, static_cast<float> (elapsedSeconds / fullRangeSeconds));

    if (g > limit)
        return Decision::crossfade;

    // A large slow move goes straight through only when each control that moved by over half its
    // range already moved that way in the previous decision.
    if (g > largeMove && ! containsAll (previousMoves, ColorEQParams::movementMask (from, to, largeMove)))
        return Decision::tentative;

    return Decision::direct;
}

CrossfadeChoice::Resolution CrossfadeChoice::resolveHeld (const ColorEQParams& outgoing, const ColorEQParams& held,
                                                          const ColorEQParams& latest, bool sameVersion) noexcept
{
    if (! sameVersion || switchesDiffer (latest, outgoing))
        return Resolution::decideAnew;

    const auto big = ColorEQParams::movementMask (outgoing, held, largeMove);
    const auto small = ColorEQParams::movementMask (held, latest, smallMove);
    // Cancel needs every large outgoing-to-held move to be matched by a same-direction move of
    // over 1/32 from held to latest; an empty big mask cancels.
    return containsAll (small, big) ? Resolution::cancel : Resolution::confirm;
}
