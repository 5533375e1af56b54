/*
 * Sizes the ring and delays whole blocks; delayInPlace leaves the same samples and ring state as
 * count write-and-read steps.
 */
#include "DelayRing.h"

#include <algorithm>
#include <cstring>

uint32_t DelayRing::sizeFor (int minimumSize) noexcept
{
    uint32_t size = 4;

    // The 64-bit compare keeps a negative minimum at 4, and doubling stops at 2^30 so the shift
    // cannot overflow.
    while (static_cast<int64_t> (size) < static_cast<int64_t> (minimumSize) && size < (1u << 30))
        size <<= 1;

    return size;
}

void DelayRing::prepare (int minimumSize)
{
    const auto size = sizeFor (minimumSize);
    buffer.assign (size, 0.0f);
    mask = size - 1;
    writeIndex = 0;
}

void DelayRing::clear() noexcept
{
    std::fill (buffer.begin(), buffer.end(), 0.0f);
}

void DelayRing::delayInPlace (float* samples, int count, int delay) noexcept
{
    const auto size = static_cast<int> (mask + 1u);

    // Negative, long or ring-sized delays, and blocks shorter than the delay, go sample by sample.
    if (delay < 0 || delay > maxBlockDelay || delay >= size || count < delay)
    {
        for (int i = 0; i < count; ++i)
        {
            write (samples[i]);
            samples[i] = read (delay);
        }

        return;
    }

    // The first delay outputs come from before the block; the rest are its own
    // samples moved on. The ring ends up holding the block's last samples.
    float earlier[maxBlockDelay];

    for (int i = 0; i < delay; ++i)
        earlier[i] = buffer[(writeIndex + static_cast<uint32_t> (i - delay)) & mask];

    // A block longer than the ring stores only its last size samples, since earlier ones would be
    // overwritten.
    for (int i = std::max (0, count - size); i < count; ++i)
        buffer[(writeIndex + static_cast<uint32_t> (i)) & mask] = samples[i];

    writeIndex = (writeIndex + static_cast<uint32_t> (count)) & mask;
    std::memmove (samples + delay, samples, sizeof (float) * static_cast<std::size_t> (count - delay));
    std::copy (earlier, earlier + delay, samples);
}
