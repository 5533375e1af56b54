#pragma once

#include <array>

/** The drive stage's makeup gain: how far the RMS level of a fixed test
    signal (a two-sided exponential amplitude density at -20 dBFS RMS),
    shaped as curve(G x) / G, falls short of its own level.

    One table for the process, built on the first get() under a thread-safe
    one-time initialisation, then only read.
*/
struct MakeupTable
{
    static constexpr int numAmplitudes = 33;

    std::array<double, numAmplitudes> amplitudes {};
    std::array<double, numAmplitudes> weights {};
    double referenceRms = 0.0;

    /** The shared table, built by the first call. */
    static const MakeupTable& get();

    /** Fills the table; called by get(). */
    void build() noexcept;

    /** The makeup gain for drive gain G and a drive mode (Tape 0, Tube 1,
        Sat 2, anything else Tape). Pure; safe from any thread. */
    static float makeupGain (float driveGain, int mode) noexcept;
};
