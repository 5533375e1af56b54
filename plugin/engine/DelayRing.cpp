#include "DelayRing.h"

#include <algorithm>

uint32_t DelayRing::sizeFor (int minimumSize) noexcept
{
    uint32_t size = 4;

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
