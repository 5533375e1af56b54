#pragma once

#include <cstdint>
#include <vector>

/** A power-of-two ring of floats that is read a fixed number of samples late.

    The oversampler uses one for its pad delay and the engine for its dry and
    wet delay lines. Writing stores a sample and advances the write index;
    reading d samples late returns the sample written d writes ago, so d = 0
    is the sample just written. Indices are masked, so no read or write can
    leave the buffer whatever delay is asked for.
*/
struct DelayRing
{
    std::vector<float> buffer = std::vector<float> (4, 0.0f);
    uint32_t mask = 3;
    uint32_t writeIndex = 0;

    /** Sizes the ring to the smallest power of two that is at least 4 and at
        least minimumSize, all zeros, write index 0. Allocates. */
    void prepare (int minimumSize);

    /** Zeroes the contents; the size and the write index stay. */
    void clear() noexcept;

    /** The smallest power of two that is at least 4 and at least minimumSize. */
    static uint32_t sizeFor (int minimumSize) noexcept;

    void write (float sample) noexcept
    {
        buffer[writeIndex] = sample;
        writeIndex = (writeIndex + 1) & mask;
    }

    float read (int delay) const noexcept
    {
        return buffer[(writeIndex - static_cast<uint32_t> (delay) - 1u) & mask];
    }

    /** Replaces each of count samples in turn by the one written delay writes
        before it, writing it first: count write-and-read steps, ring included. */
    void delayInPlace (float* samples, int count, int delay) noexcept;

    /** The longest delay that delayInPlace() moves as a block. */
    static constexpr int maxBlockDelay = 16;
};
