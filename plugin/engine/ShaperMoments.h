#pragma once

#include "common/ExactlyEqual.h"

/** The moments of a function y over the unit interval weighted by the powers
    0 to 3 of the position: m_k = integral over [0, 1] of y(s) * s^k ds. */
struct ShaperMoments
{
    double m0 = 0.0, m1 = 0.0, m2 = 0.0, m3 = 0.0;

    /** binomial[k][j]: k choose j, for moving moments to another origin. */
    static constexpr double binomial[4][4] = { { 1, 0, 0, 0 }, { 1, 1, 0, 0 }, { 1, 2, 1, 0 }, { 1, 3, 3, 1 } };

    /** The moments of the constant v. */
    static ShaperMoments constant (double v) noexcept
    {
        return { v, v / 2.0, v / 3.0, v / 4.0 };
    }

    /** The moments of the straight line from fa to fb. */
    static ShaperMoments linear (double fa, double fb) noexcept
    {
        return { fa + (fb - fa) / 2.0, fa / 2.0 + (fb - fa) / 3.0, fa / 3.0 + (fb - fa) / 4.0, fa / 4.0 + (fb - fa) / 5.0 };
    }

    /** The moments of the same function laid on [offset, offset + scale],
        taken against the power of the position there. */
    ShaperMoments remapped (double offset, double scale) const noexcept
    {
        if (quill::exactlyEqual (offset, 0.0) && quill::exactlyEqual (scale, 1.0))
            return *this;

        return remappedUnchecked (offset, scale);
    }

    ShaperMoments remappedUnchecked (double offset, double scale) const noexcept
    {
        const auto o = offset, s = scale;
        return { s * m0,
                 s * (o * m0 + s * m1),
                 s * (o * o * m0 + 2.0 * o * s * m1 + s * s * m2),
                 s * (o * o * o * m0 + 3.0 * o * o * s * m1 + 3.0 * o * s * s * m2 + s * s * s * m3) };
    }

    /** The moments of y(1 - s): the same path walked the other way. */
    ShaperMoments mirrored() const noexcept
    {
        return { m0, m0 - m1, m0 - 2.0 * m1 + m2, m0 - 3.0 * m1 + 3.0 * m2 - m3 };
    }

    ShaperMoments& operator+= (const ShaperMoments& other) noexcept
    {
        m0 += other.m0;
        m1 += other.m1;
        m2 += other.m2;
        m3 += other.m3;
        return *this;
    }
};
