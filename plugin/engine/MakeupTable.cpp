/*
 * Builds one shared table of a sampled test-signal density and uses it to compute the drive
 * stage's makeup gain. get() builds the table on first use and then only hands it out;
 * makeupGain() shapes each sampled amplitude as curve(G x) / G at both signs and divides the
 * table's reference RMS by the shaped signal's standard deviation.
 */
#include "MakeupTable.h"

#include "DriveMode.h"
#include "ShaperCurves.h"

#include <algorithm>
#include <cmath>

const MakeupTable& MakeupTable::get()
{
    static const MakeupTable table = []
    {
        MakeupTable t;
        t.build();
        return t;
    }();

    return table;
}

void MakeupTable::build() noexcept
{
    // A two-sided exponential amplitude density of RMS 0.1 (-20 dBFS), sampled
    // at u = a / b = 0, 0.375, ..., 12 and integrated by Simpson's rule.
    const auto b = 0.1 / std::sqrt (2.0);
    double sum = 0.0;

    for (int i = 0; i < numAmplitudes; ++i)
    {
        const auto u = 0.375 * i;
        // Simpson weights over the 33 points: 1 at both ends, 4 at odd and 2 at even interior
        // points.
        const double simpson = (i == 0 || i == numAmplitudes - 1) ? 1.0 : (i % 2 == 1 ? 4.0 : 2.0);
        amplitudes[static_cast<std::size_t> (i)] = u * b;
        weights[static_cast<std::size_t> (i)] = std::exp (-u) * simpson;
        sum += weights[static_cast<std::size_t> (i)];
    }

    double meanSquare = 0.0;

    for (int i = 0; i < numAmplitudes; ++i)
    {
        // Dividing by the total makes the weights sum to 1, so the step size and the density's
        // scale drop out.
        weights[static_cast<std::size_t> (i)] /= sum;
        meanSquare += weights[static_cast<std::size_t> (i)] * amplitudes[static_cast<std::size_t> (i)] * amplitudes[static_cast<std::size_t> (i)];
    }

    referenceRms = std::sqrt (meanSquare);
}

float MakeupTable::makeupGain (float driveGain, int mode) noexcept
{
    const auto& table = get();
    const int m = DriveMode::normalise (mode);
    const float g = driveGain;
    double mean = 0.0, meanSquare = 0.0;

    for (int i = 0; i < numAmplitudes; ++i)
    {
        const float x = static_cast<float> (table.amplitudes[static_cast<std::size_t> (i)]) * g;
        const auto pos = static_cast<double> (ShaperCurves::curve (x, m) / g);
        // Tube is not odd, so its negative side is evaluated; Tape and Sat give exactly -pos.
        const auto neg = m == DriveMode::tube ? static_cast<double> (ShaperCurves::curve (-x, m) / g) : -pos;
        // Each amplitude is split evenly between its two signs.
        const auto w = table.weights[static_cast<std::size_t> (i)] * 0.5;
        mean += (pos + neg) * w;
        meanSquare += (pos * pos + neg * neg) * w;
    }

    // The floor keeps a near-zero or rounded-negative variance from dividing by zero.
    const auto variance = std::max (meanSquare - mean * mean, 1.0e-18);
    return static_cast<float> (table.referenceRms / std::sqrt (variance));
}
