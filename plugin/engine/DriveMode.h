#pragma once

/** The drive curve by index. Every lookup treats a value other than Tube or
    Sat as Tape. */
namespace DriveMode
{
    enum : int
    {
        tape = 0,
        tube = 1,
        sat = 2,
        numModes = 3
    };

    constexpr int normalise (int mode) noexcept
    {
        return (mode == tube || mode == sat) ? mode : tape;
    }
}
