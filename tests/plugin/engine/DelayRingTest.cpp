/*
 * Tests for a power-of-two ring buffer that delays samples. `prepare` sizes and zeroes it, `write`
 * pushes a sample, and `read(d)` returns the sample written d writes ago. `delayInPlace` must
 * match one write and read per sample, both in its output and in its final state, so the two can
 * be mixed freely.
 */
#include "DelayRing.h"

#include <gtest/gtest.h>

#include <vector>

// Before `prepare` is called, the ring already holds 4 zeros with mask 3, so reads never touch an
// empty buffer.
TEST (DelayRing, defaultRingHoldsFourZeros)
{
    DelayRing ring;
    EXPECT_EQ (ring.buffer.size(), 4u);
    EXPECT_EQ (ring.mask, 3u);
    EXPECT_EQ (ring.writeIndex, 0u);

    for (int d = 0; d < 4; ++d)
        EXPECT_EQ (ring.read (d), 0.0f);
}

// The size is the smallest power of two that is at least the minimum and at least 4: 5 becomes 8
// and 129 becomes 256, while negative or zero minimums give 4. A sample is written first to show
// that `prepare` both zeroes the contents and resets the write index.
TEST (DelayRing, preparedSizeIsSmallestPowerOfTwoAtLeastFour)
{
    const struct { int minimum; uint32_t size; } cases[] = {
        { -5, 4 }, { 0, 4 }, { 4, 4 }, { 5, 8 }, { 14, 16 }, { 16, 16 }, { 124, 128 }, { 129, 256 }
    };

    for (const auto& c : cases)
    {
        DelayRing ring;
        ring.write (1.0f);
        ring.prepare (c.minimum);
        EXPECT_EQ (ring.buffer.size(), c.size) << c.minimum;
        EXPECT_EQ (ring.mask, c.size - 1) << c.minimum;
        EXPECT_EQ (ring.writeIndex, 0u) << c.minimum;

        for (auto v : ring.buffer)
            EXPECT_EQ (v, 0.0f);
    }
}

// Over 100 writes into a ring of 16, every delay from 0 to 15 must return the sample written that
// many writes earlier, or 0 before any such write.
TEST (DelayRing, readReturnsTheSampleWrittenThatManyWritesAgoAcrossTheWrap)
{
    DelayRing ring;
    ring.prepare (16);

    for (int n = 0; n < 100; ++n)
    {
        ring.write (static_cast<float> (n));

        for (int d = 0; d < 16; ++d)
            EXPECT_EQ (ring.read (d), n - d >= 0 ? static_cast<float> (n - d) : 0.0f) << n << " " << d;
    }
}

// After five writes, `clear` zeroes the samples but leaves `writeIndex` at 5. The next write then
// reads back at delay 0, and every older slot reads 0.
TEST (DelayRing, clearZeroesContentsButKeepsWritePosition)
{
    DelayRing ring;
    ring.prepare (8);

    for (int n = 1; n <= 5; ++n)
        ring.write (static_cast<float> (n));

    ring.clear();
    EXPECT_EQ (ring.writeIndex, 5u);
    EXPECT_EQ (ring.buffer.size(), 8u);

    ring.write (9.0f);
    EXPECT_EQ (ring.read (0), 9.0f);

    for (int d = 1; d < 8; ++d)
        EXPECT_EQ (ring.read (d), 0.0f);
}

// The delay is masked with the size minus one, so on a ring of 4, delay 4 reads like delay 0, −1
// reads like 3, and 2^30 reads like 0.
TEST (DelayRing, anyDelayStaysInsideTheRing)
{
    DelayRing ring;
    ring.prepare (4);

    for (int n = 0; n < 4; ++n)
        ring.write (static_cast<float> (n + 1));

    // Delays beyond the size wrap; negative ones read ahead. Neither leaves the buffer.
    EXPECT_EQ (ring.read (4), ring.read (0));
    EXPECT_EQ (ring.read (-1), ring.read (3));
    EXPECT_EQ (ring.read (1 << 30), ring.read (0));
}

// The cases cover blocks shorter and longer than the ring, delay 0, delay −1, and delays up to and
// beyond the ring size. Five rounds carry the ring's state from one block into the next.
TEST (DelayRing, delayingABlockInPlaceIsThatManyWriteAndReadSteps)
{
    // Block and step-by-step rings side by side, over blocks shorter and longer
    // than the ring and delays up to and beyond what moves as a block.
    const struct { int size, delay, count; } cases[] = {
        { 16, 2, 128 }, { 16, 2, 8 }, { 16, 2, 1 }, { 16, 0, 5 }, { 16, 15, 40 }, { 16, 15, 3 },
        { 32, 16, 17 }, { 32, 17, 50 }, { 4, 3, 9 }, { 16, -1, 6 }
    };

    for (const auto& c : cases)
    {
        DelayRing block, steps;
        block.prepare (c.size);
        steps.prepare (c.size);
        float next = 1.0f;

        for (int round = 0; round < 5; ++round)
        {
            std::vector<float> a (static_cast<std::size_t> (c.count)), b;

            for (auto& x : a)
                x = next++;

            b = a;
            block.delayInPlace (a.data(), c.count, c.delay);

            for (auto& x : b)
            {
                steps.write (x);
                x = steps.read (c.delay);
            }

            EXPECT_EQ (a, b) << c.size << " " << c.delay << " " << c.count << " round " << round;
            EXPECT_EQ (block.buffer, steps.buffer) << c.size << " " << c.delay << " " << c.count;
            EXPECT_EQ (block.writeIndex, steps.writeIndex) << c.size << " " << c.delay << " " << c.count;
        }
    }
}
